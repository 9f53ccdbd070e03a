// An archive's entries, paged, filtered by namespace and file-id prefix.

import { PAGE_ROWS, el, size, ratio, row, table, show, failure, setTitle, debounce, lastPage, offsetParam, pager, flagNames, idText } from '../page/dom.js';
import { nav, address, replaceAddress } from '../page/routes.js';
import { api } from '../page/api.js';
import { asMounted } from '../page/live.js';

export async function viewArchive(g, parts, params) {
  const index = Number(parts[0]);
  const ns = params.get('ns') || '';
  const prefix = params.get('prefix') || '';
  const sort = params.get('sort') || '';
  let offset = offsetParam(params);
  setTitle('Stack', 'Archive ' + index);
  let page = await api('archive', { archive: index, ns, prefix, sort, offset, limit: PAGE_ROWS });
  if (g !== nav.generation) return;

  const here = (o, n = ns, p = prefix, s = sort) => address('archive', [index], { ns: n, prefix: p, sort: s, offset: o || '' });
  if (offset > 0 && page.entries.length === 0 && page.total > 0) {
    // Past the end: show the last page instead.
    offset = lastPage(page.total);
    page = await api('archive', { archive: index, ns, prefix, sort, offset, limit: PAGE_ROWS });
    if (g !== nav.generation) return;
    replaceAddress(here(offset), g);
  }
  const typed = () => filter.value.trim().replace(/^0x/i, '');
  // A new namespace keeps the typed file-id filter.
  const select = el('select', { id: 'ns', onchange: () => { location.hash = here(0, select.value, typed()); } },
    el('option', { value: '' }, 'All namespaces'),
    page.namespaces.map((n) => el('option', { value: n.label, selected: n.label === ns }, `${n.label} (${n.entries})`)));
  const filter = el('input', { id: 'prefix', type: 'search', 'data-search': true, value: prefix, placeholder: 'e.g. 0E00', autocomplete: 'off', spellcheck: 'false', maxlength: 10, 'aria-describedby': 'prefix-help' });
  const body = el('div', {});
  const fill = (p) => {
    body.replaceChildren(
      pager(p.offset, p.entries.length, p.total, (o) => { location.hash = here(o, ns, typed()); }),
      table(['Namespace', { label: 'File id', sort: 'key' }, { label: 'Type', sort: 'type' },
        { label: 'Size', num: true, sort: 'size' }, { label: 'Stored', num: true, sort: 'stored' },
        { label: 'Ratio', num: true, sort: 'ratio' }, 'Flags'],
      p.entries.map((e) => row(address('entry', [index, e.namespace, e.file_id]),
        el('td', { class: 'mono' }, e.namespace), el('td', { class: 'mono id' }, e.file_id), el('td', { class: 'mono id' }, idText(e.type_id)),
        el('td', { class: 'num', title: `${e.size} bytes` }, size(e.size)),
        el('td', { class: 'num', title: `${e.stored_size} bytes` }, size(e.stored_size)),
        el('td', { class: 'num' }, ratio(e.stored_size, e.size)), el('td', { class: 'words' }, flagNames(e.flags)))),
      null, { by: sort, go: (s) => { location.hash = here(0, ns, typed(), s); } }));
  };
  const refilter = debounce(async () => {
    const p = typed();
    if (g !== nav.generation) return;
    replaceAddress(here(0, ns, p), g);
    try {
      const result = await api('archive', { archive: index, ns, prefix: p, sort, limit: PAGE_ROWS });
      if (g === nav.generation && typed() === p) fill(result);
    } catch (error) { body.replaceChildren(failure(error)); }
  });
  filter.addEventListener('input', refilter);
  fill(page);
  show(
    el('h2', {}, 'Archive ', el('span', { class: 'mono' }, page.path)),
    asMounted(page.on_disk),
    el('div', { class: 'bar' },
      el('label', { for: 'ns' }, 'Namespace'), select,
      el('label', { for: 'prefix' }, 'File id starts with'), filter,
      el('span', { id: 'prefix-help', class: 'muted' }, 'hexadecimal digits')),
    body);
}
