// Building the page's nodes. Archive text is hostile: it reaches the
// page only as text nodes (textContent), never as markup, and controls
// that could reorder or hide text are shown as visible "U+XXXX" marks.

import { nav } from './routes.js';

export const main = document.getElementById('main');
export const PAGE_ROWS = 100;
// C0 and C1 controls (not tab or newline), DEL, and what the terminal
// escape of the tools shows escaped: code points that draw nothing or move
// text (direction marks, embeddings, overrides and isolates, zero-width
// spaces and joiners, the soft hyphen, fillers, variation selectors, the
// byte order mark, tags, line and paragraph separators).
const CONTROL = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\u00ad\u034f\u061c\u115f\u1160\u17b4\u17b5\u180b-\u180f\u200b\u200e\u200f\u2028-\u202e\u2060-\u206f\u3164\ufeff\uffa0\ufff0-\ufffb\u{1bca0}-\u{1bca3}\u{1d173}-\u{1d17a}\u{e0000}-\u{e001f}\u{e0080}-\u{e00ff}\u{e01f0}-\u{e0fff}]/gu;

export function text(value) {
  const s = String(value);
  const fragment = document.createDocumentFragment();
  let last = 0;
  for (const match of s.matchAll(CONTROL)) {
    if (match.index > last) fragment.append(document.createTextNode(s.slice(last, match.index)));
    const code = match[0].codePointAt(0).toString(16).toUpperCase().padStart(4, '0');
    const mark = document.createElement('span');
    mark.className = 'ctl';
    mark.title = 'control character U+' + code;
    mark.textContent = 'U+' + code;
    fragment.append(mark);
    last = match.index + match[0].length;
  }
  if (last < s.length) fragment.append(document.createTextNode(s.slice(last)));
  return fragment;
}

export function el(tag, props, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'class') node.className = value;
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value === true ? '' : String(value));
  }
  for (const child of children.flat(Infinity)) {
    if (child === undefined || child === null || child === false) continue;
    node.append(child instanceof Node ? child : text(child));
  }
  return node;
}

// An entry's flags byte by name, as the terminal shows it: "compressed",
// "fallback", other bits as 0xHH, "-" for none.
export function flagNames(flags) {
  const names = [];
  if (flags & 1) names.push('compressed');
  if (flags & 4) names.push('fallback');
  if (flags & ~5) names.push('0x' + (flags & ~5).toString(16).toUpperCase().padStart(2, '0'));
  return names.length ? names.join(',') : '-';
}

// A type id as file ids are written: 0x and eight hexadecimal digits.
export function idText(n) {
  return '0x' + n.toString(16).toUpperCase().padStart(8, '0');
}

// Stored bytes per byte, as a percentage; a dash for an empty entry.
export function ratio(stored, n) {
  return n === 0 ? '–' : `${Math.round((stored / n) * 100)} %`;
}

export function size(n) {
  if (n < 1024) return n + ' B';
  const units = ['KiB', 'MiB', 'GiB', 'TiB'];
  let v = n;
  let u = -1;
  do { v /= 1024; u++; } while (v >= 1024 && u < units.length - 1);
  return v.toFixed(v < 10 ? 1 : 0) + ' ' + units[u];
}

// A click opens the row after the double-click interval, so that a double
// click or a drag selects the cell's text instead.
const CLICK_WAIT_MS = 250;
function selecting() {
  const s = window.getSelection();
  return s !== null && !s.isCollapsed && s.toString() !== '';
}

export function row(href, ...cells) {
  const tr = el('tr', href ? { tabindex: '-1', 'data-href': href } : {}, cells);
  if (href) {
    let timer = 0;
    tr.addEventListener('click', (e) => {
      clearTimeout(timer);
      if (e.detail > 1 || selecting()) return;
      const g = nav.generation;
      timer = setTimeout(() => { if (g === nav.generation && !selecting()) open(tr); }, CLICK_WAIT_MS);
    });
  }
  return tr;
}

// A heading `{ label, num, sort: 'size' }` sorts by that column when
// `sorting` is given: `{ by: 'size' | '-size' | '', go(by) }`, the empty
// order being the first sortable column's, ascending. The server sorts.
function heading(h, sorting, first) {
  const th = el('th', { scope: 'col', class: h.num ? 'num' : null });
  if (!sorting || !h.sort) {
    th.append(text(h.label || h));
    return th;
  }
  const by = sorting.by || first;
  const now = by === h.sort ? 'ascending' : by === '-' + h.sort ? 'descending' : null;
  if (now) th.setAttribute('aria-sort', now);
  th.append(el('button', {
    type: 'button', class: 'sort', 'data-sort': h.sort,
    onclick: () => sorting.go(now === 'ascending' ? '-' + h.sort : h.sort),
  }, h.label, el('span', { 'aria-hidden': 'true' }, now === 'ascending' ? ' ▲' : now === 'descending' ? ' ▼' : '')));
  return th;
}

export function table(headings, rows, caption, sorting) {
  const first = headings.find((h) => h.sort)?.sort;
  const t = el('table', {},
    caption ? el('caption', { class: 'muted' }, caption) : null,
    el('thead', {}, el('tr', {}, headings.map((h) => heading(h, sorting, first)))),
    el('tbody', {}, rows));
  const top = t.querySelector('tbody tr[data-href]');
  if (top) top.tabIndex = 0;
  return el('div', { class: 'table-wrap' }, t);
}

// A button that puts `value` on the clipboard, and says whether it did.
export function copyButton(label, value, id) {
  const said = el('span', { class: 'muted copied', role: 'status' });
  const button = el('button', {
    type: 'button', class: 'copy', id,
    onclick: async () => {
      try {
        await navigator.clipboard.writeText(value);
        said.textContent = 'Copied';
      } catch {
        said.textContent = 'Not copied: select the text instead';
      }
      setTimeout(() => { said.textContent = ''; }, 3000);
    },
  }, label);
  return [button, said];
}

export function open(tr) {
  nav.lastRow.set(location.hash, tr.dataset.href);
  location.hash = tr.dataset.href;
}

export function show(...nodes) {
  main.replaceChildren(...nodes.flat(Infinity).filter((n) => n !== null && n !== undefined && n !== false));
}

export function failure(error) {
  return el('p', { class: 'error', role: 'alert' }, error.message || String(error));
}

export function setTitle(view, detail) {
  document.title = (detail ? detail + ' · ' : '') + view + ' · xra serve';
  for (const a of document.querySelectorAll('nav a')) {
    if (a.dataset.view === view.toLowerCase()) a.setAttribute('aria-current', 'page');
    else a.removeAttribute('aria-current');
  }
}

// Calls `run` a moment after the last keystroke.
export function debounce(run, ms = 150) {
  let timer = 0;
  return (...args) => {
    clearTimeout(timer);
    timer = setTimeout(() => run(...args), ms);
  };
}

// The offset of the last page of `total` rows.
export function lastPage(total) {
  return total === 0 ? 0 : Math.floor((total - 1) / PAGE_ROWS) * PAGE_ROWS;
}

// A page offset from the address: a whole number, never negative.
export function offsetParam(params) {
  const n = Number(params.get('offset') || 0);
  return Number.isSafeInteger(n) && n > 0 ? n : 0;
}

export function pager(offset, shown, total, go, label = 'Pages') {
  const to = offset + shown;
  const counter = shown === 0 ? `0 of ${total}` : `${offset + 1}–${to} of ${total}`;
  return el('div', { class: 'bar', role: 'navigation', 'aria-label': label },
    el('button', { type: 'button', disabled: offset === 0, onclick: () => go(Math.min(lastPage(total), Math.max(0, offset - PAGE_ROWS))) }, '← Previous'),
    el('span', { class: 'muted', 'aria-live': 'polite' }, counter),
    el('button', { type: 'button', disabled: to >= total, onclick: () => go(offset + PAGE_ROWS) }, 'Next →'));
}
