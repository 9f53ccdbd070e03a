// The browser view of xra serve: the router between the views, the keys
// and the find box. Each view lives in its own module under views/.

import { main, show, failure, open } from './page/dom.js';
import { nav, address, parseAddress } from './page/routes.js';
import { startLive, remountOffered, remount } from './page/live.js';
import { viewStack } from './views/stack.js';
import { viewArchive } from './views/archive.js';
import { viewEntry } from './views/entry.js';
import { viewWhich } from './views/which.js';
import { viewFind } from './views/find.js';
import { viewConflicts } from './views/conflicts.js';
import { viewCatalog } from './views/catalog.js';
import { viewDiff } from './views/diff.js';
import { viewCompare } from './views/compare.js';

// How many of this page's own views lie behind the current one in the
// tab's history: Escape goes back only while that stays on this page.
let depth = 0;
let firstRender = true;

const views = { stack: viewStack, archive: viewArchive, entry: viewEntry, which: viewWhich, find: viewFind, conflicts: viewConflicts, catalog: viewCatalog, diff: viewDiff, compare: viewCompare };

async function render() {
  const g = ++nav.generation;
  // A view reached by a link or a typed address is one step deeper than
  // the view it left; one reached by Back or Forward keeps its own depth.
  if (history.state && Number.isInteger(history.state.depth)) depth = history.state.depth;
  else {
    depth = firstRender ? 0 : depth + 1;
    history.replaceState({ depth }, '', location.href);
  }
  firstRender = false;
  nav.shownHash = location.hash;
  const { view, parts, params } = parseAddress();
  const run = views[view] || viewStack;
  try {
    await run(g, parts, params);
  } catch (error) {
    if (g === nav.generation) show(failure(error));
  }
  if (g !== nav.generation) return;
  const remembered = nav.lastRow.get(location.hash);
  const back = remembered && [...main.querySelectorAll('tbody tr[data-href]')].find((r) => r.dataset.href === remembered);
  if (back) back.focus();
  // Typing in the find box while a view loads keeps the box.
  else if (!main.contains(document.activeElement) && document.activeElement.id !== 'find') main.focus({ preventScroll: true });
}

document.addEventListener('keydown', (e) => {
  if (e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey || e.isComposing) return;
  const target = e.target;
  const typing = target instanceof Element && target.matches('input, select, textarea');
  if (e.key === '/' && !typing) {
    const find = document.getElementById('find');
    e.preventDefault();
    find.focus();
    find.select();
    return;
  }
  if ((e.key === 'r' || e.key === 'R') && !typing && remountOffered()) {
    e.preventDefault();
    remount();
    return;
  }
  if (e.key === 'Escape') {
    e.preventDefault();
    // In a field, Escape clears what was typed, then leaves the field.
    if (typing) {
      if (target.matches('input') && target.value !== '') {
        target.value = '';
        target.dispatchEvent(new Event('input', { bubbles: true }));
      } else target.blur();
      return;
    }
    // Back only to a view of this page; from a view opened directly, up
    // to the Stack, which then counts as where the page began.
    if (depth > 0) history.back();
    else if (parseAddress().view !== 'stack') {
      history.pushState({ depth: 0 }, '', '#/stack');
      render();
    }
    return;
  }
  if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
    if (typing && !(target.matches('input') && e.key === 'ArrowDown')) return;
    const rows = [...main.querySelectorAll('tbody tr[data-href]')];
    if (rows.length === 0) return;
    const at = rows.indexOf(document.activeElement);
    const next = e.key === 'ArrowDown' ? Math.min(at + 1, rows.length - 1) : Math.max(at - 1, 0);
    for (const r of rows) r.classList.remove('selected');
    rows[next].classList.add('selected');
    rows[next].focus();
    e.preventDefault();
    return;
  }
  if (e.key === 'Enter' && target instanceof Element && target.matches('tr[data-href]')) {
    e.preventDefault();
    open(target);
  }
});

document.getElementById('find-form').addEventListener('submit', (e) => {
  e.preventDefault();
  const q = document.getElementById('find').value.trim();
  const contents = document.getElementById('find-mode').value === 'contents';
  if (q !== '') location.hash = address('find', [], { q, mode: contents ? 'contents' : '' });
});

window.addEventListener('hashchange', render);
render();
startLive(render);
