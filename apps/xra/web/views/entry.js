// One entry of one archive: its facts, every copy the stack holds, and a
// preview as hex, text or the catalog's table.

import { el, row, table, show, failure, setTitle, copyButton, offsetParam, pager, flagNames, idText } from '../page/dom.js';
import { nav, address, replaceAddress } from '../page/routes.js';
import { apiFetch, api } from '../page/api.js';
import { hexDump } from '../page/hex.js';
import { asMounted } from '../page/live.js';
import { viewWhich } from './which.js';

// The text preview's encodings: by the byte order mark, or as chosen.
const ENCODINGS = [['', 'By its byte order mark'], ['utf-8', 'UTF-8'], ['utf-16le', 'UTF-16LE'], ['utf-16be', 'UTF-16BE'], ['windows-1252', 'Windows-1252']];
// Larger images are not fetched for the preview.
const IMAGE_BYTES = 16 << 20;

// The picture, fetched with the token and shown from this page's memory:
// the server sent its type, told by its magic bytes, and nosniff.
function imagePreview(index, ns, id, e) {
  if (e.size > IMAGE_BYTES) return el('p', { class: 'muted' }, `The image is ${e.size} bytes; the preview shows images up to 16 MiB. Download it instead.`);
  const figure = el('figure', { class: 'image-preview' }, el('p', { class: 'muted' }, 'Loading the image…'));
  apiFetch('raw', { archive: index, ns, id }).then(async (response) => {
    if (!response.ok) throw new Error(response.status + ' ' + response.statusText);
    const blob = await response.blob();
    if (!blob.type.startsWith('image/')) throw new Error('the server did not send an image');
    const url = URL.createObjectURL(blob);
    const img = el('img', { id: 'image-preview', src: url, alt: `${e.content.type} image ${ns}:${id}` });
    img.addEventListener('load', () => URL.revokeObjectURL(url), { once: true });
    img.addEventListener('error', () => { URL.revokeObjectURL(url); figure.replaceChildren(el('p', { class: 'error' }, 'The browser could not draw this image.')); }, { once: true });
    figure.replaceChildren(img, el('figcaption', { class: 'muted' }, `${e.content.type}, ${e.size} bytes`));
  }).catch((error) => figure.replaceChildren(failure(error)));
  return figure;
}

export async function viewEntry(g, parts, params) {
  const [index, ns, id] = [Number(parts[0]), parts[1] || '', parts[2] || ''];
  const asked = params.get('tab');
  const hexAt = Number(params.get('hex') || 0);
  const encoding = ENCODINGS.some(([v]) => v === params.get('enc')) ? params.get('enc') : '';
  setTitle('Stack', `${ns}:${id}`);
  // An archive without the key: show who holds it instead. Asked first,
  // so that no request fails on the way.
  const held = await api('which', { ns, id, archive: index }).catch(() => null);
  if (g !== nav.generation) return;
  if (held && !held.holders.some((h) => h.index === index)) {
    replaceAddress(address('which', [ns, id], { missing: index }), g);
    return viewWhich(g, [ns, id], new URLSearchParams({ missing: String(index) }));
  }
  // The chat pose table's two lists are paged apart.
  const tokenAt = offsetParam(new URLSearchParams({ offset: params.get('trow') || '' }));
  const poseAt = offsetParam(new URLSearchParams({ offset: params.get('prow') || '' }));
  const e = await api('entry', { archive: index, ns, id, hex: hexAt, encoding, token_offset: tokenAt, pose_offset: poseAt });
  if (g !== nav.generation) return;
  // An image opens on its picture; anything else on its bytes.
  const isImage = e.content && e.content.kind === 'image';
  const tab = asked || (isImage ? 'image' : 'hex');
  const here = (t, h, enc) => address('entry', [index, ns, id], { tab: t, hex: h || '', enc });
  const server = e.holders.find((h) => h.serves);
  const served = !server ? el('span', { class: 'muted' }, 'no archive')
    : [el('a', { href: address('entry', [server.index, ns, id]) }, server.archive), ` (${e.reason})`];
  // A shadowed copy is compared with the one served in its place.
  const compare = (h) => h.error || !server || h.serves ? ''
    : el('a', { class: 'compare-link', href: address('compare', [ns, id], { a: server.index, b: h.index }) }, 'compare with the served copy');
  const holders = table(['Archive', { label: 'Size', num: true }, 'Flags', 'Serves', 'Compare'],
    e.holders.map((h) => row(h.error ? null : address('entry', [h.index, ns, id]),
      el('td', { class: 'mono' }, h.archive),
      el('td', { class: 'num' }, h.error ? '' : h.size),
      el('td', { class: 'words' }, h.error ? el('span', { class: 'error' }, h.error) : flagNames(h.flags)),
      el('td', { class: h.serves ? 'serves words' : 'muted words' }, h.serves ? 'serves' : (h.index === index ? 'this copy, shadowed' : 'shadowed')),
      el('td', {}, compare(h)))));
  const tabs = el('div', { class: 'tabs', role: 'navigation', 'aria-label': 'Preview' },
    [...(isImage ? [['image', 'Image']] : []), ['hex', 'Hex'], ['text', 'Text'], ...(e.table ? [['table', 'Table']] : [])].map(([t, label]) =>
      el('a', { href: here(t), 'aria-current': t === tab ? 'page' : null }, label)));
  let preview;
  if (e.data_error) {
    preview = el('p', { class: 'error', role: 'alert' }, e.data_error);
  } else if (tab === 'image' && isImage) {
    preview = imagePreview(index, ns, id, e);
  } else if (tab === 'text') {
    const choose = el('select', { id: 'text-encoding', onchange: () => { location.hash = here('text', 0, choose.value); } },
      ENCODINGS.map(([v, label]) => el('option', { value: v, selected: v === encoding }, label)));
    preview = [el('div', { class: 'bar' }, el('label', { for: 'text-encoding' }, 'Read as'), choose,
      el('span', { class: 'muted', id: 'text-encoding-used' }, `decoded as ${e.text_encoding.toUpperCase()}`),
      e.content.extension === 'svg' ? el('span', { class: 'muted' }, 'SVG is shown as its text, never drawn.') : null),
    el('pre', { id: 'text-preview', tabindex: '0', role: 'region', 'aria-label': 'Text preview' }, e.text),
    e.text_truncated ? el('p', { class: 'muted' }, 'The preview shows the first 64 KiB.') : null];
  } else if (tab === 'table' && e.table) {
    const rows = (t, p) => address('entry', [index, ns, id], { tab: 'table', trow: t || '', prow: p || '' });
    preview = e.table.error ? el('p', { class: 'error' }, e.table.error) : [
      el('h3', {}, `Tokens (${e.table.tokens})`),
      pager(e.table.token_offset, e.table.token_rows.length, e.table.tokens, (o) => { location.hash = rows(o, poseAt); }, 'Token pages'),
      table(['Token', 'Pose'], e.table.token_rows.map(([t, p]) => row(null, el('td', {}, t), el('td', {}, p)))),
      el('h3', {}, `Poses (${e.table.poses})`),
      pager(e.table.pose_offset, e.table.pose_rows.length, e.table.poses, (o) => { location.hash = rows(tokenAt, o); }, 'Pose pages'),
      table(['Pose', 'My emote', 'Other emote'], e.table.pose_rows.map(([p, m, o]) => row(null, el('td', {}, p), el('td', {}, m), el('td', {}, o))))];
  } else {
    const start = e.hex.offset;
    const end = start + e.hex.bytes.length / 2;
    // Hexadecimal, "0x" optional; the page starts at the line that holds it.
    const target = el('input', { id: 'hex-goto', type: 'text', 'data-search': true, placeholder: 'e.g. 0x1F40', autocomplete: 'off', spellcheck: 'false', maxlength: 18, 'aria-describedby': 'hex-goto-said' });
    const said = el('span', { id: 'hex-goto-said', class: 'muted', 'aria-live': 'polite' }, `0 to ${e.size === 0 ? 0 : (e.size - 1).toString(16).toUpperCase()}`);
    const goTo = el('form', { class: 'bar', onsubmit: (ev) => {
      ev.preventDefault();
      const m = /^(?:0x)?([0-9a-f]{1,16})$/i.exec(target.value.trim());
      const at = m ? parseInt(m[1], 16) : NaN;
      if (!Number.isSafeInteger(at)) said.textContent = 'Type a hexadecimal offset';
      else if (at >= e.size) said.textContent = `Past the end: the entry is ${e.size} bytes`;
      else location.hash = here('hex', at - (at % 16));
    } },
    el('label', { for: 'hex-goto' }, 'Go to offset'), target,
    el('button', { type: 'submit', id: 'hex-goto-button' }, 'Go'), said);
    preview = [goTo,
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
      const save = el('a', { href: url, download: name ? name[1] : `entry.${e.content ? e.content.extension : 'bin'}`, hidden: true });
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
    asMounted(e.on_disk, 'Its archive'),
    el('div', { class: 'bar' }, copyButton('Copy key', `${ns}:${id}`, 'copy-key'), copyButton('Copy archive path', e.path, 'copy-path')),
    el('dl', { class: 'facts' },
      el('dt', {}, 'Archive'), el('dd', { class: 'mono' }, el('a', { href: address('archive', [index]) }, e.path)),
      el('dt', {}, 'Served by'), el('dd', {}, served),
      el('dt', {}, 'Size'), el('dd', {}, `${e.size} bytes (${e.stored_size} stored)`),
      el('dt', {}, 'Flags'), el('dd', {}, flagNames(e.flags)),
      el('dt', {}, 'Type id'), el('dd', { class: 'mono' }, idText(e.type_id))),
    el('p', {}, download),
    el('p', { class: 'muted', id: 'checksum-note' },
      'The archive format has no checksums: a byte changed inside an archive cannot be told'
      + ' from the original. An archive written to after xra serve mounted it is not read'
      + ' until you remount; one replaced or removed is shown as mounted.'),
    el('h3', {}, 'Copies in the stack'),
    holders,
    tabs,
    preview);
}
