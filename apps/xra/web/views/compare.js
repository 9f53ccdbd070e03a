// Two copies of a key side by side, as a modder asks when a mod "does not
// take": their sizes and flags, and a hex page of each with the bytes that
// differ marked, from one difference to the next.

import { el, show, setTitle, size, flagNames } from '../page/dom.js';
import { nav, address } from '../page/routes.js';
import { api } from '../page/api.js';
import { markedDump } from '../page/hex.js';
import { asMounted } from '../page/live.js';

const hex = (n) => '0x' + n.toString(16).toUpperCase();

export async function viewCompare(g, parts, params) {
  const [ns, id] = [parts[0] || '', parts[1] || ''];
  const [a, b] = [params.get('a') ?? '', params.get('b') ?? ''];
  const asked = Number(params.get('at') || 0);
  const at = Number.isSafeInteger(asked) && asked > 0 ? asked : 0;
  setTitle('Stack', `${ns}:${id}`);
  const [c, held] = await Promise.all([api('compare', { ns, id, a, b, at }),
    api('which', { ns, id, archive: a }).catch(() => null)]);
  if (g !== nav.generation) return;
  const here = (o) => address('compare', [ns, id], { a, b, at: o || '' });
  const role = (side) => {
    const h = held && held.holders.find((x) => x.index === side.index);
    return h ? (h.serves ? 'served copy' : 'shadowed copy') : 'copy';
  };
  const end = c.at + c.page;
  const longest = Math.max(c.a.size, c.b.size);
  const same = c.first_difference === null;
  const sides = [['a', c.a, c.b], ['b', c.b, c.a]];
  show(
    el('h2', {}, 'Compare ', el('span', { class: 'mono' }, `${ns}:${c.a.file_id}`)),
    el('dl', { class: 'facts' }, sides.map(([name, side]) => [
      el('dt', {}, name === 'a' ? 'Left' : 'Right'),
      el('dd', { id: `compare-${name}` },
        el('a', { class: 'mono', href: address('entry', [side.index, ns, c.a.file_id]) }, side.path),
        ` (${role(side)}): ${side.size} bytes, ${side.stored_size} stored (${size(side.size)}), ${flagNames(side.flags)}`)])),
    el('p', { id: 'compare-summary', role: 'status' }, same
      ? 'The two copies are the same, byte for byte.'
      : [`They differ first at byte ${c.first_difference} (${hex(c.first_difference)})`,
        c.a.size === c.b.size ? '.' : `; their sizes differ by ${Math.abs(c.a.size - c.b.size)} bytes.`]),
    el('div', { class: 'bar', role: 'navigation', 'aria-label': 'Compare pages' },
      el('button', { type: 'button', id: 'compare-first', disabled: same, onclick: () => { location.hash = here(c.first_difference); } }, 'First difference'),
      el('button', { type: 'button', disabled: c.at === 0, onclick: () => { location.hash = here(Math.max(0, c.at - c.page)); } }, '← Previous'),
      el('span', { class: 'muted', id: 'compare-range' }, `bytes ${c.at}–${Math.min(end, longest)} of ${longest}`),
      el('button', { type: 'button', disabled: end >= longest, onclick: () => { location.hash = here(end); } }, 'Next →'),
      el('button', { type: 'button', id: 'compare-next', disabled: c.next_difference === null, onclick: () => { location.hash = here(c.next_difference); } }, 'Next difference →')),
    el('div', { class: 'compare' }, sides.map(([name, side, other]) =>
      el('section', { 'aria-label': `${name === 'a' ? 'Left' : 'Right'}: ${role(side)}` },
        el('h3', { class: 'mono' }, side.path),
        asMounted(side.on_disk),
        el('pre', { class: 'hex', id: `compare-${name}-hex`, tabindex: '0', role: 'region', 'aria-label': `Hex of the ${name === 'a' ? 'left' : 'right'} copy` },
          side.bytes === '' ? 'No bytes here: the copy ends before.' : markedDump(c.at, side.bytes, other.bytes))))));
}
