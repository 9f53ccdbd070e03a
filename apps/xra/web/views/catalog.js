// The soul-emote catalog: tokens, poses and emotes, searched on the server.

import { text, el, row, table, show, failure, setTitle, debounce } from '../page/dom.js';
import { nav, address, replaceAddress, api } from '../page/routes.js';

export async function viewCatalog(g, parts, params) {
  setTitle('Catalog');
  const q = params.get('q') || '';
  const token = params.get('token');
  const search = el('input', { id: 'catalog-search', type: 'search', 'data-search': true, value: q, placeholder: 'token, pose or emote text', autocomplete: 'off', spellcheck: 'false' });
  const summary = el('p', { class: 'muted', 'aria-live': 'polite' });
  const body = el('div', {});
  const panel = el('section', { id: 'token-panel', 'aria-label': 'Token' });
  const fill = (c, query) => {
    summary.replaceChildren(text(`${c.tokens} tokens, ${c.poses} poses; ${c.total} match` + (c.total > c.rows.length ? `, first ${c.rows.length} shown` : '')));
    body.replaceChildren(table(['Token', 'Pose', 'Other emote'], c.rows.map((r) => row(address('catalog', [], { q: query, token: r.token }),
      el('td', {}, r.token), el('td', {}, r.pose),
      el('td', {}, r.other_emote === null ? el('span', { class: 'muted' }, '<missing>') : r.other_emote)))));
  };
  const load = async (query) => {
    try {
      const c = await api('catalog', { q: query, limit: 200 });
      if (g === nav.generation && search.value === query) fill(c, query);
    } catch (error) { body.replaceChildren(failure(error)); }
  };
  search.addEventListener('input', debounce(() => {
    if (g !== nav.generation) return;
    replaceAddress(address('catalog', [], { q: search.value }), g);
    panel.replaceChildren();
    load(search.value);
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
  await load(q);
}
