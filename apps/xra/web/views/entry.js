// One entry of one archive: its facts, every copy the stack holds, and a
// preview as hex, text or the catalog's table.

import { el, row, table, show, failure, setTitle, flagNames, idText } from '../page/dom.js';
import { nav, address, replaceAddress, apiFetch, api } from '../page/routes.js';
import { viewWhich } from './which.js';

function hexDump(offset, bytes) {
  const lines = [];
  for (let at = 0; at < bytes.length; at += 32) {
    const chunk = bytes.slice(at, at + 32);
    const pairs = chunk.match(/../g) || [];
    const hex = pairs.map((b, i) => (i === 8 ? ' ' : '') + b).join(' ');
    const ascii = pairs.map((b) => { const c = parseInt(b, 16); return c >= 0x20 && c < 0x7f ? String.fromCharCode(c) : '.'; }).join('');
    lines.push((offset + at / 2).toString(16).padStart(8, '0') + '  ' + hex.padEnd(48) + '  |' + ascii + '|');
  }
  return lines.join('\n');
}

export async function viewEntry(g, parts, params) {
  const [index, ns, id] = [Number(parts[0]), parts[1] || '', parts[2] || ''];
  const tab = params.get('tab') || 'hex';
  const hexAt = Number(params.get('hex') || 0);
  setTitle('Stack', `${ns}:${id}`);
  // An archive without the key: show who holds it instead. Asked first,
  // so that no request fails on the way.
  const held = await api('which', { ns, id, archive: index }).catch(() => null);
  if (g !== nav.generation) return;
  if (held && !held.holders.some((h) => h.index === index)) {
    replaceAddress(address('which', [ns, id], { missing: index }), g);
    return viewWhich(g, [ns, id], new URLSearchParams({ missing: String(index) }));
  }
  const e = await api('entry', { archive: index, ns, id, hex: hexAt });
  if (g !== nav.generation) return;
  const here = (t, h) => address('entry', [index, ns, id], { tab: t, hex: h || '' });
  const server = e.holders.find((h) => h.serves);
  const served = !server ? el('span', { class: 'muted' }, 'no archive')
    : [el('a', { href: address('entry', [server.index, ns, id]) }, server.archive), ` (${e.reason})`];
  const holders = table(['Archive', { label: 'Size', num: true }, 'Flags', 'Serves'],
    e.holders.map((h) => row(h.error ? null : address('entry', [h.index, ns, id]),
      el('td', { class: 'mono' }, h.archive),
      el('td', { class: 'num' }, h.error ? '' : h.size),
      el('td', {}, h.error ? el('span', { class: 'error' }, h.error) : flagNames(h.flags)),
      el('td', { class: h.serves ? 'serves' : 'muted' }, h.serves ? 'serves' : (h.index === index ? 'this copy, shadowed' : 'shadowed')))));
  const tabs = el('div', { class: 'tabs', role: 'navigation', 'aria-label': 'Preview' },
    [['hex', 'Hex'], ['text', 'Text'], ...(e.table ? [['table', 'Table']] : [])].map(([t, label]) =>
      el('a', { href: here(t), 'aria-current': t === tab ? 'page' : null }, label)));
  let preview;
  if (e.data_error) {
    preview = el('p', { class: 'error', role: 'alert' }, e.data_error);
  } else if (tab === 'text') {
    preview = [el('pre', { id: 'text-preview', tabindex: '0', role: 'region', 'aria-label': 'Text preview' }, e.text),
      e.text_truncated ? el('p', { class: 'muted' }, 'The preview shows the first 64 KiB.') : null];
  } else if (tab === 'table' && e.table) {
    preview = e.table.error ? el('p', { class: 'error' }, e.table.error) : [
      el('h3', {}, `Tokens (${e.table.tokens})`),
      e.table.token_rows.length < e.table.tokens ? el('p', { class: 'muted' }, `The first ${e.table.token_rows.length} are shown; the Catalog view searches them all.`) : null,
      table(['Token', 'Pose'], e.table.token_rows.map(([t, p]) => row(null, el('td', {}, t), el('td', {}, p)))),
      el('h3', {}, `Poses (${e.table.poses})`),
      e.table.pose_rows.length < e.table.poses ? el('p', { class: 'muted' }, `The first ${e.table.pose_rows.length} are shown.`) : null,
      table(['Pose', 'My emote', 'Other emote'], e.table.pose_rows.map(([p, m, o]) => row(null, el('td', {}, p), el('td', {}, m), el('td', {}, o))))];
  } else {
    const start = e.hex.offset;
    const end = start + e.hex.bytes.length / 2;
    preview = [
      el('div', { class: 'bar', role: 'navigation', 'aria-label': 'Hex pages' },
        el('button', { type: 'button', disabled: start === 0, onclick: () => { location.hash = here('hex', Math.max(0, start - e.hex.page)); } }, '← Previous'),
        el('span', { class: 'muted' }, `bytes ${start}–${end} of ${e.size}`),
        el('button', { type: 'button', disabled: end >= e.size, onclick: () => { location.hash = here('hex', end); } }, 'Next →')),
      el('pre', { class: 'hex', id: 'hex-preview', tabindex: '0', role: 'region', 'aria-label': 'Hex dump' }, hexDump(start, e.hex.bytes))];
  }
  // A link cannot carry the header: the contents are fetched, then saved.
  const download = el('button', { type: 'button', id: 'download' }, 'Download the contents');
  download.addEventListener('click', async () => {
    download.disabled = true;
    try {
      const response = await apiFetch('raw', { archive: index, ns, id });
      if (!response.ok) throw new Error(response.status + ' ' + response.statusText);
      const name = /filename="([^"]*)"/.exec(response.headers.get('Content-Disposition') || '');
      const url = URL.createObjectURL(await response.blob());
      const save = el('a', { href: url, download: name ? name[1] : 'entry.bin', hidden: true });
      document.body.append(save);
      save.click();
      save.remove();
      setTimeout(() => URL.revokeObjectURL(url), 60000);
    } catch (error) {
      download.after(failure(error));
    } finally {
      download.disabled = false;
    }
  });
  show(
    el('h2', {}, el('span', { class: 'mono' }, `${ns}:${id}`)),
    el('dl', { class: 'facts' },
      el('dt', {}, 'Archive'), el('dd', { class: 'mono' }, el('a', { href: address('archive', [index]) }, e.path)),
      el('dt', {}, 'Served by'), el('dd', {}, served),
      el('dt', {}, 'Size'), el('dd', {}, `${e.size} bytes (${e.stored_size} stored)`),
      el('dt', {}, 'Flags'), el('dd', {}, flagNames(e.flags)),
      el('dt', {}, 'Type id'), el('dd', { class: 'mono' }, idText(e.type_id))),
    el('p', {}, download),
    el('p', { class: 'muted', id: 'checksum-note' },
      'The archive format has no checksums: an archive rewritten in place after xra serve'
      + ' mounted it is shown as it reads now, and a changed byte cannot be told from the'
      + ' original.'),
    el('h3', {}, 'Copies in the stack'),
    holders,
    tabs,
    preview);
}
