// The soul-emote catalog: tokens, poses and emotes, searched on the server.

import { PAGE_ROWS, text, el, row, table, show, failure, setTitle, debounce, lastPage, offsetParam, pager } from '../page/dom.js';
import { nav, address, replaceAddress } from '../page/routes.js';
import { api } from '../page/api.js';

export async function viewCatalog(g, parts, params) {
  setTitle('Catalog');
  const q = params.get('q') || '';
  const token = params.get('token');
  const offset = offsetParam(params);
  const search = el('input', { id: 'catalog-search', type: 'search', 'data-search': true, value: q, placeholder: 'token, pose or emote text', autocomplete: 'off', spellcheck: 'false' });
  const summary = el('p', { class: 'muted', 'aria-live': 'polite' });
  const body = el('div', {});
  const panel = el('section', { id: 'token-panel', 'aria-label': 'Token' });
  const here = (query, o, t) => address('catalog', [], { q: query, token: t, offset: o || '' });
  const fill = (c, query) => {
    summary.replaceChildren(text(`${c.tokens} tokens, ${c.poses} poses; ${c.total} match`));
    body.replaceChildren(
      pager(c.offset, c.rows.length, c.total, (o) => { location.hash = here(query, o); }),
      table(['Token', 'Pose', 'Other emote'], c.rows.map((r) => row(here(query, c.offset, r.token),
        el('td', {}, r.token), el('td', {}, r.pose),
        el('td', {}, r.other_emote === null ? el('span', { class: 'muted' }, '<missing>') : r.other_emote)))));
  };
  const load = async (query, o) => {
    try {
      let c = await api('catalog', { q: query, offset: o, limit: PAGE_ROWS });
      if (o > 0 && c.rows.length === 0 && c.total > 0) {
        // Past the end: show the last page instead.
        c = await api('catalog', { q: query, offset: lastPage(c.total), limit: PAGE_ROWS });
        replaceAddress(here(query, c.offset, token), g);
      }
      if (g === nav.generation && search.value === query) fill(c, query);
    } catch (error) { body.replaceChildren(failure(error)); }
  };
  search.addEventListener('input', debounce(() => {
    if (g !== nav.generation) return;
    replaceAddress(address('catalog', [], { q: search.value }), g);
    panel.replaceChildren();
    load(search.value, 0);
  }, 100));
  show(el('h2', {}, 'Soul-emote catalog'),
    el('div', { class: 'bar' }, el('label', { for: 'catalog-search' }, 'Search'), search),
    panel, summary, body);
  if (token !== null) {
    try {
      const t = await api('token', { text: token });
      if (g !== nav.generation) return;
      const lines = [`token: ${t.token}`, `pose: ${t.pose}`,
        `my_emote: ${t.my_emote ?? '<missing>'}`, `other_emote: ${t.other_emote ?? '<missing>'}`];
      panel.replaceChildren(el('h3', {}, 'Token ', el('span', { class: 'mono' }, token)),
        el('pre', { id: 'token-lines' }, lines.join('\n')));
    } catch (error) { panel.replaceChildren(failure(error)); }
  }
  await load(q, offset);
}
