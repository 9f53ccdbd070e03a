// Addresses of the page's views (#/view/part?param=…) and what the page
// shows now. The API's paths live in api.js.

// What the page shows now. A view's work carries the generation it began
// in and drops its results once a newer view has begun.
export const nav = {
  generation: 0,
  shownHash: '', // the address of the view on show
  lastRow: new Map(), // view address -> the row last opened from it
};

export function address(view, parts = [], params = {}) {
  let h = '#/' + [view, ...parts.map((p) => encodeURIComponent(String(p)))].join('/');
  const query = new URLSearchParams();
  for (const [key, value] of Object.entries(params)) {
    if (value !== undefined && value !== null && value !== '') query.set(key, String(value));
  }
  const q = query.toString();
  return q ? h + '?' + q : h;
}

export function parseAddress() {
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
export function replaceAddress(h, g) {
  if (g !== undefined && (g !== nav.generation || location.hash !== nav.shownHash)) return;
  history.replaceState(history.state, '', h);
  nav.shownHash = location.hash;
}
