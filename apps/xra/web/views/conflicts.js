// Keys that more than one archive holds, and which copy serves.

import { PAGE_ROWS, el, row, table, show, failure, setTitle, debounce, lastPage, offsetParam, pager, flagNames } from '../page/dom.js';
import { nav, address, replaceAddress } from '../page/routes.js';
import { api } from '../page/api.js';

// The flag filter's choices: a key is kept when one of its copies carries it.
const FLAGS = [['', 'Any flags'], ['fallback', 'A fallback copy'], ['compressed', 'A compressed copy'], ['none', 'A copy without flags']];

export async function viewConflicts(g, parts, params) {
  setTitle('Conflicts');
  const q = params.get('q') || '';
  const flag = FLAGS.some(([f]) => f === params.get('flag')) ? params.get('flag') : '';
  const offset = offsetParam(params);
  const here = (query, o) => address('conflicts', [], { q: query, flag, offset: o || '' });
  const flagSelect = el('select', { id: 'conflict-flag', onchange: () => { location.hash = address('conflicts', [], { q: filter.value, flag: flagSelect.value }); } },
    FLAGS.map(([f, label]) => el('option', { value: f, selected: f === flag }, label)));
  const filter = el('input', { id: 'conflict-filter', type: 'search', 'data-search': true, value: q, placeholder: 'key or archive', autocomplete: 'off', spellcheck: 'false' });
  const body = el('div', {}, el('p', { class: 'muted' }, 'Loading…'));
  const fill = (c, query) => {
    body.replaceChildren(
      pager(c.offset, c.conflicts.length, c.total, (o) => { location.hash = here(query, o); }),
      table(['Key', 'Served by', 'Reason', 'Shadows'], c.conflicts.map((k) => {
        const server = k.holders.find((h) => h.serves);
        return row(address('entry', [server.index, k.key.namespace, k.key.file_id]),
          el('td', { class: 'mono key' }, k.key.namespace, el('span', { class: 'id' }, `:${k.key.file_id}`)),
          el('td', { class: 'mono' }, server.archive, el('span', { class: 'muted' }, ` (${server.size} B, ${flagNames(server.flags)})`)),
          el('td', {}, k.reason),
          el('td', {}, k.holders.filter((h) => !h.serves).map((h, i) => [i ? el('br') : null,
            el('a', { class: 'mono shadowed', href: address('entry', [h.index, k.key.namespace, k.key.file_id]) }, h.archive),
            el('span', { class: 'muted' }, ` (${h.size} B, ${flagNames(h.flags)})`)])));
      }), 'Keys that more than one archive holds'));
  };
  const load = async (query, o) => {
    try {
      let c = await api('conflicts', { q: query, flag, offset: o, limit: PAGE_ROWS });
      if (o > 0 && c.conflicts.length === 0 && c.total > 0) {
        // Past the end: show the last page instead.
        const last = lastPage(c.total);
        c = await api('conflicts', { q: query, flag, offset: last, limit: PAGE_ROWS });
        replaceAddress(here(query, last), g);
      }
      if (g === nav.generation && filter.value === query) fill(c, query);
    } catch (error) { body.replaceChildren(failure(error)); }
  };
  filter.addEventListener('input', debounce(() => {
    if (g !== nav.generation) return;
    replaceAddress(here(filter.value, 0), g);
    load(filter.value, 0);
  }));
  show(el('h2', {}, 'Conflicts'),
    el('div', { class: 'bar' }, el('label', { for: 'conflict-filter' }, 'Filter'), filter,
      el('label', { for: 'conflict-flag' }, 'Keys with'), flagSelect),
    body);
  await load(q, offset);
}
