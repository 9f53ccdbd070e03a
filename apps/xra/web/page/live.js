// A live stack: xra serve watches the mounted archives' folders, the page
// asks it now and then what changed, names it in a banner, and remounts on
// a click or the R key, at the same address and with the same token.

import { el } from './dom.js';
import { api, apiFetch, stack } from './api.js';

const POLL_MS = 2000;
const region = document.getElementById('live');
const WORDS = {
  replaced: 'was replaced', changed: 'was written to', missing: 'was removed', added: 'was added',
};
let seen = null; // the last /api/live answer shown
let timer = 0;
let busy = false;
let fade = 0;
// A message with nothing to act on leaves after this long.
const SAID_MS = 6000;
let rerender = () => {};
// Left for another page (kept in the back-forward cache, say): no asking.
let away = false;
let asking = null; // the AbortController of the question under way

// A view's note that what it shows is the archive as mounted.
export function asMounted(onDisk, what = 'This archive') {
  if (!onDisk || onDisk === 'same') return null;
  // A file written to is not read at all: its index no longer tells its bytes.
  const then = onDisk === 'changed' ? 'it is not read until you remount.'
    : onDisk === 'missing' ? 'shown here as mounted. Remount to leave it out.'
      : 'shown here as mounted. Remount to read the file now there.';
  return el('p', { class: 'error as-mounted' }, `${what} ${WORDS[onDisk] || 'changed'} on disk after xra serve mounted it: ${then}`);
}

export function remountOffered() {
  return region.querySelector('#remount') !== null;
}

function draw(live, said) {
  const changes = live.changes || [];
  const parts = [];
  if (changes.length > 0) {
    parts.push(el('p', {}, el('strong', {}, 'The stack changed on disk: '),
      changes.map((c, i) => [i ? '; ' : '', el('span', { class: 'mono' }, c.path), ` ${WORDS[c.on_disk] || 'changed'}`]),
      '. Until you remount, the views show the archives as they were mounted',
      changes.some((c) => c.on_disk === 'changed') ? ', except those written to, which they do not read.' : '.'));
  }
  if (live.remount_error) {
    parts.push(el('p', { class: 'error', id: 'remount-error' }, 'The remount failed, and the stack is served as before: ', live.remount_error));
  }
  if (parts.length > 0) {
    parts.push(el('p', { class: 'bar' },
      el('button', { type: 'button', id: 'remount', 'aria-keyshortcuts': 'R', onclick: remount }, 'Remount'),
      el('span', { class: 'muted' }, 'or press ', el('kbd', {}, 'R'), ': the views then read the archives now on disk.')));
  } else if (said) {
    parts.push(el('p', {}, said));
  }
  clearTimeout(fade);
  region.replaceChildren(...parts);
  region.classList.toggle('shown', parts.length > 0);
  if (said && !remountOffered()) {
    fade = setTimeout(() => {
      region.replaceChildren();
      region.classList.remove('shown');
    }, SAID_MS);
  }
}

async function poll() {
  clearTimeout(timer);
  if (away) return;
  if (!document.hidden && !busy) {
    try {
      asking = new AbortController();
      const live = await api('live', {}, asking.signal);
      if (seen && live.mount !== seen.mount) {
        // Remounted from another tab: this one shows the new mount too.
        seen = live;
        draw(live, 'Remounted from another tab.');
        await stack(true);
        rerender();
      } else if (!seen || live.generation !== seen.generation) {
        seen = live;
        draw(live);
      }
    } catch {
      // The server may be restarting; ask again later.
    }
  }
  timer = setTimeout(poll, POLL_MS);
}

export async function remount() {
  if (busy) return;
  busy = true;
  const button = region.querySelector('#remount');
  if (button) button.disabled = true;
  try {
    const response = await apiFetch('remount', {}, undefined, 'POST');
    const body = await response.json().catch(() => null);
    if (response.ok) {
      seen = body;
      draw(body, 'Remounted: the views read the archives now on disk.');
      await stack(true);
      rerender();
    } else {
      // The answer to poll is the same: the error, with the changes.
      seen = await api('live');
      draw(seen);
      region.querySelector('#remount')?.focus();
    }
  } catch (error) {
    draw(seen || {}, `Not remounted: ${error.message}`);
  } finally {
    busy = false;
  }
}

// `render` draws the current view again after a remount.
export function startLive(render) {
  rerender = render;
  // An answer refused because its archive was written to: ask at once.
  window.addEventListener('xra-stale', poll);
  document.addEventListener('visibilitychange', () => { if (!document.hidden) poll(); });
  window.addEventListener('pagehide', () => {
    away = true;
    clearTimeout(timer);
    asking?.abort();
  });
  window.addEventListener('pageshow', (event) => {
    if (!event.persisted) return;
    away = false;
    poll();
  });
  poll();
}
