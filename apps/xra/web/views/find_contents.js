// The find box's contents mode: xra grep over the copies the stack serves,
// drawn as the server's pages arrive. A new search, or leaving the view,
// cancels the one running: its request is aborted.

import { PAGE_ROWS, el, row, table, show, setTitle } from '../page/dom.js';
import { nav, address } from '../page/routes.js';
import { api } from '../page/api.js';

// The text preview holds an entry's first 64 KiB; a match past it opens in hex.
const TEXT_PREVIEW = 65536;

let running = null;
window.addEventListener('hashchange', () => { if (running) running.abort(); });

function matchAddress(m) {
  const parts = [m.index, m.namespace, m.file_id];
  if (!m.binary && m.encoding === 'bytes' && m.offset < TEXT_PREVIEW) return address('entry', parts, { tab: 'text' });
  return address('entry', parts, { tab: 'hex', hex: m.offset });
}

function matchRow(m) {
  return row(matchAddress(m),
    el('td', { class: 'mono key' }, `${m.namespace}:${m.file_id}`),
    el('td', { class: 'mono' }, m.archive),
    el('td', { class: 'num' }, String(m.offset)),
    el('td', { class: 'mono' }, m.binary ? el('span', { class: 'muted' }, 'binary entry matches')
      : [m.line, m.line_truncated ? el('span', { class: 'muted' }, ' …') : null,
        m.encoding === 'bytes' ? null : el('span', { class: 'muted' }, ` (${m.encoding})`)]));
}

export async function viewFindContents(g, q, params) {
  if (running) running.abort();
  const controller = new AbortController();
  running = controller;
  setTitle('Find');
  const regex = params.get('regex') === '1';
  const matchCase = params.get('case') === '1';
  const here = (changes) => address('find', [], { q, mode: 'contents', regex: regex ? 1 : '', case: matchCase ? 1 : '', ...changes });
  const option = (id, label, on, change) => el('label', {},
    el('input', { type: 'checkbox', id, checked: on, onchange: (e) => { location.hash = here(change(e.target.checked)); } }), ' ', label);
  const status = el('p', { id: 'grep-status', class: 'muted', role: 'status' }, 'Searching…');
  const results = table(['Key', 'Archive', { label: 'Offset', num: true }, 'Line'], [], 'Matching lines');
  const body = results.querySelector('tbody');
  const errors = el('ul', { id: 'grep-errors', class: 'error' });
  const more = el('p', {});
  show(el('h2', {}, 'Contents matching ', el('span', { class: 'mono' }, q)),
    el('p', { class: 'find-options' },
      option('grep-regex', 'Regular expression', regex, (on) => ({ regex: on ? 1 : '' })), ' ',
      option('grep-case', 'Match case', matchCase, (on) => ({ case: on ? 1 : '' }))),
    status, results, errors, more);

  let cursor = params.get('from') || '';
  let shown = 0;
  let searched = 0;
  try {
    for (;;) {
      const page = await api('grep', { pattern: q, fixed: regex ? '' : 1, icase: matchCase ? '' : 1, from: cursor, limit: PAGE_ROWS - shown }, controller.signal);
      if (g !== nav.generation || controller.signal.aborted) return;
      for (const m of page.matches) body.append(matchRow(m));
      if (shown === 0 && page.matches.length > 0) body.querySelector('tr').tabIndex = 0;
      for (const e of page.errors) errors.append(el('li', {}, `${e.namespace}:${e.file_id} in ${e.archive}: ${e.error}`));
      shown += page.matches.length;
      searched += page.searched;
      cursor = page.next;
      if (page.error) {
        errors.append(el('li', {}, page.error));
        status.textContent = `Stopped: ${shown} matching lines in ${searched} entries searched.`;
        return;
      }
      if (cursor === null) {
        status.textContent = `Done: ${shown} matching lines; ${searched} entries searched.`;
        return;
      }
      if (shown >= PAGE_ROWS) {
        status.textContent = `${shown} matching lines; ${searched} entries searched so far.`;
        more.append(el('a', { href: here({ from: cursor }), id: 'grep-next' }, 'Next page →'));
        return;
      }
      status.textContent = `Searching… ${shown} matching lines; ${searched} entries searched.`;
    }
  } catch (error) {
    if (controller.signal.aborted) return;
    throw error;
  } finally {
    if (running === controller) running = null;
  }
}
