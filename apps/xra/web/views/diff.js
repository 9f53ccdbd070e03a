// The diff of two archives, asked for, then paged and filtered on the server.

import { PAGE_ROWS, el, row, table, show, failure, setTitle, lastPage, offsetParam, pager, flagNames } from '../page/dom.js';
import { nav, address, replaceAddress } from '../page/routes.js';
import { api, stack, allArchives } from '../page/api.js';

// Pages of diffs already fetched: paging back and coming back read them
// again without a request. The server keeps the diff itself.
const diffPages = new Map();
const DIFF_PAGES_KEPT = 50;
const KINDS = ['added', 'removed', 'changed'];

// "old → new" when the two differ, else the one value.
function change(c, pick) {
  const a = c.old ? pick(c.old) : null;
  const b = c.new ? pick(c.new) : null;
  if (a === null) return String(b);
  if (b === null || a === b) return String(a);
  return `${a} → ${b}`;
}

// Nothing runs until the user asks: a bare #/diff shows only the form.
export async function viewDiff(g, parts, params) {
  setTitle('Diff');
  const info = await stack();
  if (g !== nav.generation) return;
  const archives = allArchives(info);
  const fromCli = info.diff !== null && params.get('cli') === '1';
  const asked = fromCli || (params.has('old') && params.has('new'));
  const choose = (id, chosen) => el('select', { id },
    archives.map((a) => el('option', { value: a.index, selected: a.index === chosen }, `${a.index}: ${a.path}`)));
  const oldIndex = Number(params.get('old') ?? 0);
  const newIndex = Number(params.get('new') ?? Math.min(1, archives.length - 1));
  const kind = KINDS.includes(params.get('kind')) ? params.get('kind') : '';
  const ns = params.get('ns') || '';
  const offset = offsetParam(params);
  const oldSelect = choose('diff-old', oldIndex);
  const newSelect = choose('diff-new', newIndex);
  const form = el('form', { class: 'bar', onsubmit: (ev) => { ev.preventDefault(); location.hash = address('diff', [], { old: oldSelect.value, new: newSelect.value }); } },
    el('label', { for: 'diff-old' }, 'Old'), oldSelect,
    el('label', { for: 'diff-new' }, 'New'), newSelect,
    el('button', { type: 'submit', id: 'diff-compare' }, 'Compare'),
    info.diff ? el('a', { id: 'diff-cli', href: address('diff', [], { cli: 1 }) }, 'compare the two command-line paths') : null);
  const body = el('div', {}, asked ? el('p', { class: 'muted' }, 'Comparing…')
    : el('p', { class: 'muted' }, 'Choose two archives, then Compare.'));
  show(el('h2', {}, 'Diff'), form, body);
  if (!asked) return;
  const pair = fromCli ? { cli: 1 } : { old: oldIndex, new: newIndex };
  const here = (k, n, o) => address('diff', [], { ...pair, kind: k, ns: n, offset: o || '' });
  const fetchPage = async (o) => {
    const request = fromCli ? {} : { old: oldIndex, new: newIndex };
    const key = JSON.stringify([request, kind, ns, o]);
    if (diffPages.has(key)) return diffPages.get(key);
    const page = await api('diff', { ...request, kind, ns, offset: o, limit: PAGE_ROWS });
    if (diffPages.size >= DIFF_PAGES_KEPT) diffPages.delete(diffPages.keys().next().value);
    diffPages.set(key, page);
    return page;
  };
  let d;
  try {
    d = await fetchPage(offset);
    if (offset > 0 && d.changes.length === 0 && d.total > 0) {
      // Past the end: show the last page instead.
      d = await fetchPage(lastPage(d.total));
      replaceAddress(here(kind, ns, d.offset), g);
    }
  } catch (error) { if (g === nav.generation) body.replaceChildren(failure(error)); return; }
  if (g !== nav.generation) return;

  const all = d.counts.added + d.counts.removed + d.counts.changed;
  const count = (n, what) => `${n} ${what}`;
  const kindSelect = el('select', { id: 'diff-kind', onchange: () => { location.hash = here(kindSelect.value, ns, 0); } },
    el('option', { value: '' }, `All changes (${all})`),
    KINDS.map((k) => el('option', { value: k, selected: k === kind }, `${k[0].toUpperCase() + k.slice(1)} (${d.counts[k]})`)));
  const nsSelect = el('select', { id: 'diff-ns', onchange: () => { location.hash = here(kind, nsSelect.value, 0); } },
    el('option', { value: '' }, 'All namespaces'),
    d.namespaces.map((n) => el('option', { value: n.label, selected: n.label === ns }, `${n.label} (${n.added + n.removed + n.changed})`)));
  const link = (c) => address('entry', [(c.change === 'removed' ? c.old : c.new).index, c.namespace, c.file_id]);
  const what = (c) => c.change === 'changed' ? c.differences.join(', ') : `only in ${c.old ? 'old' : 'new'}`;
  body.replaceChildren(
    el('p', {}, el('span', { class: 'mono' }, d.old), ' → ', el('span', { class: 'mono' }, d.new),
      el('span', { class: 'muted' }, ` (${d.compared} compared)`)),
    table(['Namespace', { label: 'Added', num: true }, { label: 'Removed', num: true }, { label: 'Changed', num: true }],
      [...d.namespaces.map((n) => row(null,
        el('td', { class: 'mono' }, el('a', { href: here(kind, n.label, 0) }, n.label)), el('td', { class: 'num' }, n.added), el('td', { class: 'num' }, n.removed), el('td', { class: 'num' }, n.changed))),
      row(null, el('td', {}, el('strong', {}, 'All')), KINDS.map((k) => el('td', { class: 'num' }, el('strong', {}, d.counts[k]))))],
      `${count(all, all === 1 ? 'change' : 'changes')}: ${count(d.counts.added, 'added')}, ${count(d.counts.removed, 'removed')}, ${count(d.counts.changed, 'changed')}`),
    el('div', { class: 'bar' },
      el('label', { for: 'diff-kind' }, 'Show'), kindSelect,
      el('label', { for: 'diff-ns' }, 'in'), nsSelect),
    pager(d.offset, d.changes.length, d.total, (o) => { location.hash = here(kind, ns, o); }),
    table(['Change', 'Key', { label: 'Size', num: true }, { label: 'Stored', num: true }, 'Flags', 'What differs'],
      d.changes.map((c) => row(link(c),
        el('td', { class: 'id' }, c.change),
        el('td', { class: 'mono key' }, `${c.namespace}:${c.file_id}`),
        el('td', { class: 'num' }, change(c, (e) => e.size)),
        el('td', { class: 'num' }, change(c, (e) => e.stored_size)),
        el('td', { class: 'words' }, change(c, (e) => flagNames(e.flags))),
        el('td', {}, what(c)))), 'Changes, in key order'));
}
