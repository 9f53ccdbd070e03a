// Every holder of a key in the stack, as `xra which` lists them.

import { el, row, table, show, setTitle, flagNames } from '../page/dom.js';
import { nav, address } from '../page/routes.js';
import { api, stack, allArchives } from '../page/api.js';

function holderRows(ns, id, holders) {
  return holders.map((h) => row(h.error ? null : address('entry', [h.index, ns, id]),
    el('td', { class: 'num' }, h.index),
    el('td', { class: 'mono' }, h.archive),
    el('td', { class: 'num' }, h.error ? '' : h.size),
    el('td', { class: 'num' }, h.error ? '' : h.stored_size),
    el('td', { class: 'words' }, h.error ? el('span', { class: 'error' }, h.error) : flagNames(h.flags)),
    el('td', { class: h.serves ? 'serves words' : 'muted words' }, h.serves ? 'serves' : 'shadowed')));
}
const HOLDER_HEADINGS = ['#', 'Archive', { label: 'Size', num: true }, { label: 'Stored', num: true }, 'Flags', 'Serves'];

// Every holder of a key in a stack, as `xra which` lists them.
export async function viewWhich(g, parts, params) {
  const [ns, id] = [parts[0] || '', parts[1] || ''];
  const missing = params.get('missing');
  setTitle('Stack', `${ns}:${id}`);
  const [info, w] = await Promise.all([stack(), api('which', { ns, id, archive: missing ?? params.get('archive') ?? '' })]);
  if (g !== nav.generation) return;
  const lacking = missing === null ? null : allArchives(info).find((a) => String(a.index) === missing);
  const server = w.holders.find((h) => h.serves);
  show(
    el('h2', {}, 'Holders of ', el('span', { class: 'mono' }, `${ns}:${w.key.file_id}`)),
    lacking ? el('p', { id: 'which-missing' }, 'Archive ', el('span', { class: 'mono' }, lacking.path), ' holds no copy of this key.') : null,
    el('p', { id: 'which-summary' }, w.holders.length === 0 ? 'No archive of the stack holds it.'
      : [`Held by ${w.holders.length} archive${w.holders.length === 1 ? '' : 's'}; served by `,
        server ? [el('span', { class: 'mono' }, server.archive), ` (${w.reason})`] : el('span', { class: 'muted' }, 'no archive'), '.']),
    w.holders.length === 0 ? null : table(HOLDER_HEADINGS, holderRows(ns, w.key.file_id, w.holders)));
}

// Pages of diffs already fetched: paging back and coming back read them
