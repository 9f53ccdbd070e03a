// The browser view of xra serve. Archive text is hostile: it reaches the
// page only as text nodes (textContent), never as markup, and controls
// that could reorder or hide text are shown as visible "U+XXXX" marks.
'use strict';

(() => {
  const main = document.getElementById('main');
  const PAGE_ROWS = 100;
  // C0 and C1 controls (not tab or newline), DEL, bidirectional marks,
  // embeddings, overrides and isolates, line and paragraph separators.
  const CONTROL = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2028\u2029\u2066-\u2069]/gu;

  // The API's credential. It arrives once in the address's fragment (never
  // sent to a server) and lives in this tab's sessionStorage, which no
  // other origin, port included, can read. It is sent in a header, never as
  // a cookie: browsers send cookies to every port of a host.
  const TOKEN_KEY = 'xra-serve-token';
  const signIn = /^#token=([0-9a-f]+)$/.exec(location.hash);
  if (signIn) {
    sessionStorage.setItem(TOKEN_KEY, signIn[1]);
    history.replaceState({ depth: 0 }, '', location.pathname + location.search + '#/stack');
  }

  let generation = 0; // the render in progress; older ones drop their results
  const lastRow = new Map(); // view address -> the row last opened from it
  let stackInfo = null;
  // How many of this page's own views lie behind the current one in the
  // tab's history: Escape goes back only while that stays on this page.
  let depth = 0;
  let firstRender = true;
  let shownHash = ''; // the address of the view on show

  function text(value) {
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

  function el(tag, props, ...children) {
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

  function address(view, parts = [], params = {}) {
    let h = '#/' + [view, ...parts.map((p) => encodeURIComponent(String(p)))].join('/');
    const query = new URLSearchParams();
    for (const [key, value] of Object.entries(params)) {
      if (value !== undefined && value !== null && value !== '') query.set(key, String(value));
    }
    const q = query.toString();
    return q ? h + '?' + q : h;
  }

  function parseAddress() {
    const h = location.hash.slice(1) || '/stack';
    const mark = h.indexOf('?');
    const path = mark < 0 ? h : h.slice(0, mark);
    const parts = path.split('/').filter((p) => p !== '').map((p) => {
      try { return decodeURIComponent(p); } catch { return p; }
    });
    return { view: parts[0] || 'stack', parts: parts.slice(1), params: new URLSearchParams(mark < 0 ? '' : h.slice(mark + 1)) };
  }

  // Changes the address of the current view without a new history entry,
  // unless the user has since moved to another view.
  // A link followed a moment ago changes the address before its hashchange
  // event runs: an address other than the one shown means the user moved.
  function replaceAddress(h, g) {
    if (g !== undefined && (g !== generation || location.hash !== shownHash)) return;
    history.replaceState(history.state, '', h);
    shownHash = location.hash;
  }

  function apiAddress(path, params = {}) {
    const query = new URLSearchParams();
    for (const [key, value] of Object.entries(params)) {
      if (value !== undefined && value !== null && value !== '') query.set(key, String(value));
    }
    const q = query.toString();
    return '/api/' + path + (q ? '?' + q : '');
  }

  function apiFetch(path, params) {
    const token = sessionStorage.getItem(TOKEN_KEY) || '';
    return fetch(apiAddress(path, params), {
      credentials: 'omit', cache: 'no-store', headers: { Authorization: 'Bearer ' + token },
    });
  }

  async function api(path, params = {}) {
    const response = await apiFetch(path, params);
    let body = null;
    try { body = await response.json(); } catch { body = null; }
    if (!response.ok) {
      if (response.status === 403) throw new Error('Not signed in: open the address xra serve printed, with its token.');
      throw new Error((body && body.error) || response.status + ' ' + response.statusText);
    }
    return body;
  }

  function hex8(n) { return '0x' + (n >>> 0).toString(16).toUpperCase().padStart(8, '0'); }

  function size(n) {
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

  function row(href, ...cells) {
    const tr = el('tr', href ? { tabindex: '-1', 'data-href': href } : {}, cells);
    if (href) {
      let timer = 0;
      tr.addEventListener('click', (e) => {
        clearTimeout(timer);
        if (e.detail > 1 || selecting()) return;
        const g = generation;
        timer = setTimeout(() => { if (g === generation && !selecting()) open(tr); }, CLICK_WAIT_MS);
      });
    }
    return tr;
  }

  function table(headings, rows, caption) {
    const t = el('table', {},
      caption ? el('caption', { class: 'muted' }, caption) : null,
      el('thead', {}, el('tr', {}, headings.map((h) => el('th', { scope: 'col', class: h.num ? 'num' : null }, h.label || h)))),
      el('tbody', {}, rows));
    const first = t.querySelector('tbody tr[data-href]');
    if (first) first.tabIndex = 0;
    return el('div', { class: 'table-wrap' }, t);
  }

  function open(tr) {
    lastRow.set(location.hash, tr.dataset.href);
    location.hash = tr.dataset.href;
  }

  function show(...nodes) {
    main.replaceChildren(...nodes.flat(Infinity).filter((n) => n !== null && n !== undefined && n !== false));
  }

  function failure(error) {
    return el('p', { class: 'error', role: 'alert' }, error.message || String(error));
  }

  function setTitle(view, detail) {
    document.title = (detail ? detail + ' · ' : '') + view + ' · xra serve';
    for (const a of document.querySelectorAll('nav a')) {
      if (a.dataset.view === view.toLowerCase()) a.setAttribute('aria-current', 'page');
      else a.removeAttribute('aria-current');
    }
  }

  // Calls `run` a moment after the last keystroke.
  function debounce(run, ms = 150) {
    let timer = 0;
    return (...args) => {
      clearTimeout(timer);
      timer = setTimeout(() => run(...args), ms);
    };
  }

  // The offset of the last page of `total` rows.
  function lastPage(total) {
    return total === 0 ? 0 : Math.floor((total - 1) / PAGE_ROWS) * PAGE_ROWS;
  }

  // A page offset from the address: a whole number, never negative.
  function offsetParam(params) {
    const n = Number(params.get('offset') || 0);
    return Number.isSafeInteger(n) && n > 0 ? n : 0;
  }

  function pager(offset, shown, total, go) {
    const to = offset + shown;
    const counter = shown === 0 ? `0 of ${total}` : `${offset + 1}–${to} of ${total}`;
    return el('div', { class: 'bar', role: 'navigation', 'aria-label': 'Pages' },
      el('button', { type: 'button', disabled: offset === 0, onclick: () => go(Math.min(lastPage(total), Math.max(0, offset - PAGE_ROWS))) }, '← Previous'),
      el('span', { class: 'muted', 'aria-live': 'polite' }, counter),
      el('button', { type: 'button', disabled: to >= total, onclick: () => go(offset + PAGE_ROWS) }, 'Next →'));
  }

  async function stack() {
    if (!stackInfo) stackInfo = await api('stack');
    return stackInfo;
  }

  // Every archive by its number: the stack's, then those of the command
  // line's NEW side.
  function allArchives(info) {
    return info.diff ? [...info.archives, ...info.diff.archives] : info.archives;
  }

  function archiveRows(archives) {
    return archives.map((a) => row(address('archive', [a.index]),
      el('td', { class: 'num' }, a.index),
      el('td', { class: 'mono' }, a.path),
      el('td', {}, a.namespaces.map((n, i) => [i ? ', ' : '', el('span', { class: 'mono' }, n.label), el('span', { class: 'muted' }, ` (${n.entries})`)])),
      el('td', { class: 'num' }, a.entries),
      el('td', { class: 'num' }, size(a.size))));
  }
  const ARCHIVE_HEADINGS = ['#', 'Archive', 'Namespaces', { label: 'Entries', num: true }, { label: 'Size', num: true }];

  // Views -------------------------------------------------------------

  async function viewStack(g) {
    setTitle('Stack');
    const info = stackInfo = await api('stack'); // afresh: an archive may have moved on disk
    if (g !== generation) return;
    const moved = {
      replaced: 'was replaced on disk', changed: 'was written to on disk', missing: 'is gone from disk',
    };
    const drift = allArchives(info).filter((a) => a.on_disk !== 'same').map((a) =>
      el('p', { class: 'error', role: 'alert' }, el('span', { class: 'mono' }, a.path),
        ` ${moved[a.on_disk] || 'changed'} after xra serve mounted it; this view still reads`
        + ' the file it mounted. Restart xra serve to see the new one.'));
    const skipped = info.skipped.length === 0 ? el('p', { class: 'muted' }, 'No archive was skipped.')
      : table(['Skipped archive', 'Reason'], info.skipped.map((s) => row(null, el('td', { class: 'mono' }, s.path), el('td', {}, s.reason))));
    show(
      el('h2', {}, 'Stack', info.source ? [': ', el('span', { class: 'mono' }, info.source)] : ''),
      el('p', { class: 'muted' }, `${info.archives.length} mounted archive${info.archives.length === 1 ? '' : 's'}, in mount order: the first regular copy of a key serves it, else the first fallback copy.`),
      info.diff ? el('p', {}, 'Comparing ', el('span', { class: 'mono' }, info.diff.old), ' with ', el('span', { class: 'mono' }, info.diff.new), ': ', el('a', { href: address('diff', [], { cli: 1 }) }, 'open the diff')) : null,
      drift,
      table(ARCHIVE_HEADINGS, archiveRows(info.archives)),
      el('h3', {}, 'Skipped'),
      skipped,
      info.diff ? [el('h3', {}, 'New side: ', el('span', { class: 'mono' }, info.diff.new)),
        el('p', { class: 'muted' }, 'Mounted beside the stack to compare with it; its archives are numbered after the stack\'s.'),
        table(ARCHIVE_HEADINGS, archiveRows(info.diff.archives))] : null);
  }

  async function viewArchive(g, parts, params) {
    const index = Number(parts[0]);
    const ns = params.get('ns') || '';
    const prefix = params.get('prefix') || '';
    let offset = offsetParam(params);
    setTitle('Stack', 'Archive ' + index);
    let page = await api('archive', { archive: index, ns, prefix, offset, limit: PAGE_ROWS });
    if (g !== generation) return;

    const here = (o, n = ns, p = prefix) => address('archive', [index], { ns: n, prefix: p, offset: o || '' });
    if (offset > 0 && page.entries.length === 0 && page.total > 0) {
      // Past the end: show the last page instead.
      offset = lastPage(page.total);
      page = await api('archive', { archive: index, ns, prefix, offset, limit: PAGE_ROWS });
      if (g !== generation) return;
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
        table(['Namespace', 'File id', 'Type', { label: 'Size', num: true }, { label: 'Stored', num: true }, 'Flags'],
          p.entries.map((e) => row(address('entry', [index, e.ns, e.id]),
            el('td', { class: 'mono' }, e.ns), el('td', { class: 'mono id' }, e.id), el('td', { class: 'mono id' }, e.type),
            el('td', { class: 'num' }, e.size), el('td', { class: 'num' }, e.stored), el('td', {}, e.flags)))));
    };
    const refilter = debounce(async () => {
      const p = typed();
      if (g !== generation) return;
      replaceAddress(here(0, ns, p), g);
      try {
        const result = await api('archive', { archive: index, ns, prefix: p, limit: PAGE_ROWS });
        if (g === generation && typed() === p) fill(result);
      } catch (error) { body.replaceChildren(failure(error)); }
    });
    filter.addEventListener('input', refilter);
    fill(page);
    show(
      el('h2', {}, 'Archive ', el('span', { class: 'mono' }, page.path)),
      el('div', { class: 'bar' },
        el('label', { for: 'ns' }, 'Namespace'), select,
        el('label', { for: 'prefix' }, 'File id starts with'), filter,
        el('span', { id: 'prefix-help', class: 'muted' }, 'hexadecimal digits')),
      body);
  }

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

  async function viewEntry(g, parts, params) {
    const [index, ns, id] = [Number(parts[0]), parts[1] || '', parts[2] || ''];
    const tab = params.get('tab') || 'hex';
    const hexAt = Number(params.get('hex') || 0);
    setTitle('Stack', `${ns}:${id}`);
    // An archive without the key: show who holds it instead. Asked first,
    // so that no request fails on the way.
    const held = await api('which', { ns, id, archive: index }).catch(() => null);
    if (g !== generation) return;
    if (held && !held.holders.some((h) => h.archive === index)) {
      replaceAddress(address('which', [ns, id], { missing: index }), g);
      return viewWhich(g, [ns, id], new URLSearchParams({ missing: String(index) }));
    }
    const e = await api('entry', { archive: index, ns, id, hex: hexAt });
    if (g !== generation) return;
    const here = (t, h) => address('entry', [index, ns, id], { tab: t, hex: h || '' });
    const served = e.served_by === null ? el('span', { class: 'muted' }, 'no archive')
      : [el('a', { href: address('entry', [e.served_by, ns, id]) }, e.holders.find((h) => h.archive === e.served_by)?.path ?? String(e.served_by)), ` (${e.reason})`];
    const holders = table(['Archive', { label: 'Size', num: true }, 'Flags', 'Serves'],
      e.holders.map((h) => row(h.error ? null : address('entry', [h.archive, ns, id]),
        el('td', { class: 'mono' }, h.path),
        el('td', { class: 'num' }, h.error ? '' : h.size),
        el('td', {}, h.error ? el('span', { class: 'error' }, h.error) : h.flags),
        el('td', { class: h.archive === e.served_by ? 'serves' : 'muted' }, h.archive === e.served_by ? 'serves' : (h.archive === index ? 'this copy, shadowed' : 'shadowed')))));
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
        el('dt', {}, 'Size'), el('dd', {}, `${e.size} bytes (${e.stored} stored)`),
        el('dt', {}, 'Flags'), el('dd', {}, e.flags),
        el('dt', {}, 'Type id'), el('dd', { class: 'mono' }, e.type)),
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

  async function viewConflicts(g, parts, params) {
    setTitle('Conflicts');
    const q = params.get('q') || '';
    const offset = offsetParam(params);
    const filter = el('input', { id: 'conflict-filter', type: 'search', 'data-search': true, value: q, placeholder: 'key or archive', autocomplete: 'off', spellcheck: 'false' });
    const body = el('div', {}, el('p', { class: 'muted' }, 'Loading…'));
    const fill = (c, query) => {
      body.replaceChildren(
        pager(c.offset, c.conflicts.length, c.total, (o) => { location.hash = address('conflicts', [], { q: query, offset: o || '' }); }),
        table(['Key', 'Served by', 'Reason', 'Shadows'], c.conflicts.map((k) => {
          const server = k.holders.find((h) => h.serves);
          return row(address('entry', [k.served_by, k.ns, k.id]),
            el('td', { class: 'mono key' }, k.ns, el('span', { class: 'id' }, `:${k.id}`)),
            el('td', { class: 'mono' }, server.path, el('span', { class: 'muted' }, ` (${server.size} B, ${server.flags})`)),
            el('td', {}, k.reason),
            el('td', {}, k.holders.filter((h) => !h.serves).map((h, i) => [i ? el('br') : null, el('span', { class: 'mono' }, h.path), el('span', { class: 'muted' }, ` (${h.size} B, ${h.flags})`)])));
        }), 'Keys that more than one archive holds'));
    };
    const load = async (query, o) => {
      try {
        let c = await api('conflicts', { q: query, offset: o, limit: PAGE_ROWS });
        if (o > 0 && c.conflicts.length === 0 && c.total > 0) {
          // Past the end: show the last page instead.
          const last = lastPage(c.total);
          c = await api('conflicts', { q: query, offset: last, limit: PAGE_ROWS });
          replaceAddress(address('conflicts', [], { q: query, offset: last || '' }), g);
        }
        if (g === generation && filter.value === query) fill(c, query);
      } catch (error) { body.replaceChildren(failure(error)); }
    };
    filter.addEventListener('input', debounce(() => {
      if (g !== generation) return;
      replaceAddress(address('conflicts', [], { q: filter.value }), g);
      load(filter.value, 0);
    }));
    show(el('h2', {}, 'Conflicts'),
      el('div', { class: 'bar' }, el('label', { for: 'conflict-filter' }, 'Filter'), filter),
      body);
    await load(q, offset);
  }

  async function viewCatalog(g, parts, params) {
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
        if (g === generation && search.value === query) fill(c, query);
      } catch (error) { body.replaceChildren(failure(error)); }
    };
    search.addEventListener('input', debounce(() => {
      if (g !== generation) return;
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
        if (g !== generation) return;
        const lines = [`token: ${t.token}`, `pose: ${t.pose}`,
          `my_emote: ${t.my_emote ?? '<missing>'}`, `other_emote: ${t.other_emote ?? '<missing>'}`];
        panel.replaceChildren(el('h3', {}, 'Token ', el('span', { class: 'mono' }, token)),
          el('pre', { id: 'token-lines' }, lines.join('\n')));
      } catch (error) { panel.replaceChildren(failure(error)); }
    }
    await load(q);
  }

  // A key as the CLI prints it ("zuz/portal:0x0E000007"), or a namespace
  // and the first hexadecimal digits of its ids ("zuz/portal 0E", "zuz/portal:0E",
  // "zuz/portal"); null when the text is neither.
  function parseKey(q) {
    const m = /^([^\s:]+)(?:[:\s]\s*(?:0x)?([0-9a-f]{0,8}))?$/i.exec(q.trim());
    if (!m || !m[1].includes('/')) return null;
    const prefix = (m[2] || '').toUpperCase();
    return { ns: m[1], prefix, exact: prefix.length === 8 };
  }

  function holderRows(ns, id, holders) {
    return holders.map((h) => row(h.error ? null : address('entry', [h.archive, ns, id]),
      el('td', { class: 'num' }, h.archive),
      el('td', { class: 'mono' }, h.path),
      el('td', { class: 'num' }, h.error ? '' : h.size),
      el('td', { class: 'num' }, h.error ? '' : h.stored),
      el('td', { class: 'words' }, h.error ? el('span', { class: 'error' }, h.error) : h.flags),
      el('td', { class: h.serves ? 'serves words' : 'muted words' }, h.serves ? 'serves' : 'shadowed')));
  }
  const HOLDER_HEADINGS = ['#', 'Archive', { label: 'Size', num: true }, { label: 'Stored', num: true }, 'Flags', 'Serves'];

  // The find box's answer: the holders of a key, or the keys of a namespace
  // an id prefix selects, and the catalog token the text names.
  async function viewFind(g, parts, params) {
    setTitle('Find');
    const q = params.get('q') || '';
    const offset = offsetParam(params);
    const find = document.getElementById('find');
    if (document.activeElement !== find) find.value = q;
    const key = parseKey(q);
    const found = await api('find', { text: q, ns: key && !key.exact ? key.ns : '', prefix: key && !key.exact ? key.prefix : '', offset, limit: PAGE_ROWS });
    if (g !== generation) return;
    const token = found.token;
    const offer = token ? el('p', { id: 'find-token' }, 'Catalog token: ',
      el('a', { href: address('catalog', [], { q: token.token, token: token.token }) }, token.token), ` (pose ${token.pose})`) : null;
    if (key && key.exact) {
      await viewWhich(g, [key.ns, '0x' + key.prefix], new URLSearchParams());
      if (g === generation && offer) main.querySelector('h2').after(offer);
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
        return row(address('which', [key.ns, k.id]),
          el('td', { class: 'mono key' }, `${key.ns}:${k.id}`),
          el('td', { class: 'mono' }, server ? server.path : el('span', { class: 'muted' }, 'none')),
          el('td', {}, k.reason || ''),
          el('td', {}, k.holders.filter((h) => !h.serves).map((h, i) => [i ? el('br') : null, el('span', { class: 'mono' }, h.path), el('span', { class: 'muted' }, ` (${h.size} B, ${h.flags})`)])));
      }), 'Keys found'));
  }

  // Every holder of a key in a stack, as `xra which` lists them.
  async function viewWhich(g, parts, params) {
    const [ns, id] = [parts[0] || '', parts[1] || ''];
    const missing = params.get('missing');
    setTitle('Stack', `${ns}:${id}`);
    const [info, w] = await Promise.all([stack(), api('which', { ns, id, archive: missing ?? params.get('archive') ?? '' })]);
    if (g !== generation) return;
    const lacking = missing === null ? null : allArchives(info).find((a) => String(a.index) === missing);
    const server = w.holders.find((h) => h.serves);
    show(
      el('h2', {}, 'Holders of ', el('span', { class: 'mono' }, `${ns}:${w.id}`)),
      lacking ? el('p', { id: 'which-missing' }, 'Archive ', el('span', { class: 'mono' }, lacking.path), ' holds no copy of this key.') : null,
      el('p', { id: 'which-summary' }, w.holders.length === 0 ? 'No archive of the stack holds it.'
        : [`Held by ${w.holders.length} archive${w.holders.length === 1 ? '' : 's'}; served by `,
          server ? [el('span', { class: 'mono' }, server.path), ` (${w.reason})`] : el('span', { class: 'muted' }, 'no archive'), '.']),
      w.holders.length === 0 ? null : table(HOLDER_HEADINGS, holderRows(ns, w.id, w.holders)));
  }

  // Pages of diffs already fetched: paging back and coming back read them
  // again without a request. The server keeps the diff itself.
  const diffPages = new Map();
  const DIFF_PAGES_KEPT = 50;
  const KINDS = ['added', 'removed', 'changed'];

  // "old → new" when the two differ, else the one value.
  function change(c, pick) {
    const a = c.old ? pick(c.old) : null;
    const b = c.new ? pick(c.new) : null;
    if (a === null) return String(b);
    if (b === null || a === b) return String(a);
    return `${a} → ${b}`;
  }

  // Nothing runs until the user asks: a bare #/diff shows only the form.
  async function viewDiff(g, parts, params) {
    setTitle('Diff');
    const info = await stack();
    if (g !== generation) return;
    const archives = allArchives(info);
    const fromCli = info.diff !== null && params.get('cli') === '1';
    const asked = fromCli || (params.has('old') && params.has('new'));
    const choose = (id, chosen) => el('select', { id },
      archives.map((a) => el('option', { value: a.index, selected: a.index === chosen }, `${a.index}: ${a.path}`)));
    const oldIndex = Number(params.get('old') ?? 0);
    const newIndex = Number(params.get('new') ?? Math.min(1, archives.length - 1));
    const kind = KINDS.includes(params.get('kind')) ? params.get('kind') : '';
    const ns = params.get('ns') || '';
    const offset = offsetParam(params);
    const oldSelect = choose('diff-old', oldIndex);
    const newSelect = choose('diff-new', newIndex);
    const form = el('form', { class: 'bar', onsubmit: (ev) => { ev.preventDefault(); location.hash = address('diff', [], { old: oldSelect.value, new: newSelect.value }); } },
      el('label', { for: 'diff-old' }, 'Old'), oldSelect,
      el('label', { for: 'diff-new' }, 'New'), newSelect,
      el('button', { type: 'submit', id: 'diff-compare' }, 'Compare'),
      info.diff ? el('a', { id: 'diff-cli', href: address('diff', [], { cli: 1 }) }, 'compare the two command-line paths') : null);
    const body = el('div', {}, asked ? el('p', { class: 'muted' }, 'Comparing…')
      : el('p', { class: 'muted' }, 'Choose two archives, then Compare.'));
    show(el('h2', {}, 'Diff'), form, body);
    if (!asked) return;
    const pair = fromCli ? { cli: 1 } : { old: oldIndex, new: newIndex };
    const here = (k, n, o) => address('diff', [], { ...pair, kind: k, ns: n, offset: o || '' });
    const fetchPage = async (o) => {
      const request = fromCli ? {} : { old: oldIndex, new: newIndex };
      const key = JSON.stringify([request, kind, ns, o]);
      if (diffPages.has(key)) return diffPages.get(key);
      const page = await api('diff', { ...request, kind, ns, offset: o, limit: PAGE_ROWS });
      if (diffPages.size >= DIFF_PAGES_KEPT) diffPages.delete(diffPages.keys().next().value);
      diffPages.set(key, page);
      return page;
    };
    let d;
    try {
      d = await fetchPage(offset);
      if (offset > 0 && d.changes.length === 0 && d.total > 0) {
        // Past the end: show the last page instead.
        d = await fetchPage(lastPage(d.total));
        replaceAddress(here(kind, ns, d.offset), g);
      }
    } catch (error) { if (g === generation) body.replaceChildren(failure(error)); return; }
    if (g !== generation) return;

    const all = d.counts.added + d.counts.removed + d.counts.changed;
    const count = (n, what) => `${n} ${what}`;
    const kindSelect = el('select', { id: 'diff-kind', onchange: () => { location.hash = here(kindSelect.value, ns, 0); } },
      el('option', { value: '' }, `All changes (${all})`),
      KINDS.map((k) => el('option', { value: k, selected: k === kind }, `${k[0].toUpperCase() + k.slice(1)} (${d.counts[k]})`)));
    const nsSelect = el('select', { id: 'diff-ns', onchange: () => { location.hash = here(kind, nsSelect.value, 0); } },
      el('option', { value: '' }, 'All namespaces'),
      d.namespaces.map((n) => el('option', { value: n.label, selected: n.label === ns }, `${n.label} (${n.added + n.removed + n.changed})`)));
    const link = (c) => address('entry', [(c.change === 'removed' ? c.old : c.new).archive, c.ns, c.id]);
    const what = (c) => c.change === 'changed' ? c.differences.join(', ') : `only in ${c.old ? 'old' : 'new'}`;
    body.replaceChildren(
      el('p', {}, el('span', { class: 'mono' }, d.old), ' → ', el('span', { class: 'mono' }, d.new),
        el('span', { class: 'muted' }, ` (${d.compared} compared)`)),
      table(['Namespace', { label: 'Added', num: true }, { label: 'Removed', num: true }, { label: 'Changed', num: true }],
        [...d.namespaces.map((n) => row(null,
          el('td', { class: 'mono' }, el('a', { href: here(kind, n.label, 0) }, n.label)), el('td', { class: 'num' }, n.added), el('td', { class: 'num' }, n.removed), el('td', { class: 'num' }, n.changed))),
        row(null, el('td', {}, el('strong', {}, 'All')), KINDS.map((k) => el('td', { class: 'num' }, el('strong', {}, d.counts[k]))))],
        `${count(all, all === 1 ? 'change' : 'changes')}: ${count(d.counts.added, 'added')}, ${count(d.counts.removed, 'removed')}, ${count(d.counts.changed, 'changed')}`),
      el('div', { class: 'bar' },
        el('label', { for: 'diff-kind' }, 'Show'), kindSelect,
        el('label', { for: 'diff-ns' }, 'in'), nsSelect),
      pager(d.offset, d.changes.length, d.total, (o) => { location.hash = here(kind, ns, o); }),
      table(['Change', 'Key', { label: 'Size', num: true }, { label: 'Stored', num: true }, 'Flags', 'What differs'],
        d.changes.map((c) => row(link(c),
          el('td', { class: 'id' }, c.change),
          el('td', { class: 'mono key' }, `${c.ns}:${c.id}`),
          el('td', { class: 'num' }, change(c, (e) => e.size)),
          el('td', { class: 'num' }, change(c, (e) => e.stored)),
          el('td', { class: 'words' }, change(c, (e) => e.flags)),
          el('td', {}, what(c)))), 'Changes, in key order'));
  }

  const views = { stack: viewStack, archive: viewArchive, entry: viewEntry, which: viewWhich, find: viewFind, conflicts: viewConflicts, catalog: viewCatalog, diff: viewDiff };

  async function render() {
    const g = ++generation;
    // A view reached by a link or a typed address is one step deeper than
    // the view it left; one reached by Back or Forward keeps its own depth.
    if (history.state && Number.isInteger(history.state.depth)) depth = history.state.depth;
    else {
      depth = firstRender ? 0 : depth + 1;
      history.replaceState({ depth }, '', location.href);
    }
    firstRender = false;
    shownHash = location.hash;
    const { view, parts, params } = parseAddress();
    const run = views[view] || viewStack;
    try {
      await run(g, parts, params);
    } catch (error) {
      if (g === generation) show(failure(error));
    }
    if (g !== generation) return;
    const remembered = lastRow.get(location.hash);
    const back = remembered && [...main.querySelectorAll('tbody tr[data-href]')].find((r) => r.dataset.href === remembered);
    if (back) back.focus();
    // Typing in the find box while a view loads keeps the box.
    else if (!main.contains(document.activeElement) && document.activeElement.id !== 'find') main.focus({ preventScroll: true });
  }

  document.addEventListener('keydown', (e) => {
    if (e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey || e.isComposing) return;
    const target = e.target;
    const typing = target instanceof Element && target.matches('input, select, textarea');
    if (e.key === '/' && !typing) {
      const find = document.getElementById('find');
      e.preventDefault();
      find.focus();
      find.select();
      return;
    }
    if (e.key === 'Escape') {
      e.preventDefault();
      // In a field, Escape clears what was typed, then leaves the field.
      if (typing) {
        if (target.matches('input') && target.value !== '') {
          target.value = '';
          target.dispatchEvent(new Event('input', { bubbles: true }));
        } else target.blur();
        return;
      }
      // Back only to a view of this page; from a view opened directly, up
      // to the Stack, which then counts as where the page began.
      if (depth > 0) history.back();
      else if (parseAddress().view !== 'stack') {
        history.pushState({ depth: 0 }, '', '#/stack');
        render();
      }
      return;
    }
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      if (typing && !(target.matches('input') && e.key === 'ArrowDown')) return;
      const rows = [...main.querySelectorAll('tbody tr[data-href]')];
      if (rows.length === 0) return;
      const at = rows.indexOf(document.activeElement);
      const next = e.key === 'ArrowDown' ? Math.min(at + 1, rows.length - 1) : Math.max(at - 1, 0);
      for (const r of rows) r.classList.remove('selected');
      rows[next].classList.add('selected');
      rows[next].focus();
      e.preventDefault();
      return;
    }
    if (e.key === 'Enter' && target instanceof Element && target.matches('tr[data-href]')) {
      e.preventDefault();
      open(target);
    }
  });

  document.getElementById('find-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const q = document.getElementById('find').value.trim();
    if (q !== '') location.hash = address('find', [], { q });
  });

  window.addEventListener('hashchange', render);
  render();
})();
