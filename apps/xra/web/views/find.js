// The find box's answers: a key's holders, or the keys an id prefix selects.

import { main, PAGE_ROWS, el, row, table, show, setTitle, offsetParam, pager, flagNames } from '../page/dom.js';
import { nav, address } from '../page/routes.js';
import { api } from '../page/api.js';
import { viewWhich } from './which.js';
import { viewFindContents } from './find_contents.js';

// A key as the CLI prints it ("zuz/portal:0x0E000007"), or a namespace
// and the first hexadecimal digits of its ids ("zuz/portal 0E", "zuz/portal:0E",
// "zuz/portal"); null when the text is neither.
function parseKey(q) {
  const m = /^([^\s:]+)(?:[:\s]\s*(?:0x)?([0-9a-f]{0,8}))?$/i.exec(q.trim());
  if (!m || !m[1].includes('/')) return null;
  const prefix = (m[2] || '').toUpperCase();
  return { ns: m[1], prefix, exact: prefix.length === 8 };
}

// The find box's answer: the holders of a key, or the keys of a namespace
// an id prefix selects, and the catalog token the text names.
export async function viewFind(g, parts, params) {
  setTitle('Find');
  const q = params.get('q') || '';
  const offset = offsetParam(params);
  const find = document.getElementById('find');
  if (document.activeElement !== find) find.value = q;
  const contents = params.get('mode') === 'contents';
  document.getElementById('find-mode').value = contents ? 'contents' : 'keys';
  if (contents) return viewFindContents(g, q, params);
  const key = parseKey(q);
  const found = await api('find', { text: q, ns: key && !key.exact ? key.ns : '', prefix: key && !key.exact ? key.prefix : '', offset, limit: PAGE_ROWS });
  if (g !== nav.generation) return;
  const token = found.token;
  const offer = token ? el('p', { id: 'find-token' }, 'Catalog token: ',
    el('a', { href: address('catalog', [], { q: token.token, token: token.token }) }, token.token), ` (pose ${token.pose})`) : null;
  if (key && key.exact) {
    await viewWhich(g, [key.ns, '0x' + key.prefix], new URLSearchParams());
    if (g === nav.generation && offer) main.querySelector('h2').after(offer);
    return;
  }
  const heading = el('h2', {}, 'Find ', el('span', { class: 'mono' }, q));
  if (!key) {
    show(heading, offer, el('p', { class: 'muted', id: 'find-help' },
      'Type a key as xra prints it (zuz/portal:0x0E000007), or a namespace and the first hexadecimal digits of a file id (zuz/portal 0E).'));
    return;
  }
  const here = (o) => address('find', [], { q, offset: o || '' });
  show(heading, offer,
    el('p', { class: 'muted' }, `Keys of ${key.ns} whose file id starts with ${key.prefix || 'anything'}, with every copy the stack holds.`),
    pager(found.offset, found.keys.length, found.total, (o) => { location.hash = here(o); }),
    table(['Key', 'Served by', 'Reason', 'Shadows'], found.keys.map((k) => {
      const server = k.holders.find((h) => h.serves);
      return row(address('which', [key.ns, k.key.file_id]),
        el('td', { class: 'mono key' }, `${key.ns}:${k.key.file_id}`),
        el('td', { class: 'mono' }, server ? server.archive : el('span', { class: 'muted' }, 'none')),
        el('td', {}, k.reason || ''),
        el('td', {}, k.holders.filter((h) => !h.serves).map((h, i) => [i ? el('br') : null, el('span', { class: 'mono' }, h.archive), el('span', { class: 'muted' }, ` (${h.size} B, ${flagNames(h.flags)})`)])));
    }), 'Keys found'));
}
