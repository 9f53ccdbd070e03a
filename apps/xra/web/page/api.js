// xra serve's API (/api/…): the only module that knows its paths. Views ask
// it by endpoint name and parameters.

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

let stackInfo = null;

function apiAddress(path, params = {}) {
  const query = new URLSearchParams();
  for (const [key, value] of Object.entries(params)) {
    if (value !== undefined && value !== null && value !== '') query.set(key, String(value));
  }
  const q = query.toString();
  return '/api/' + path + (q ? '?' + q : '');
}

// `signal`, an AbortSignal, cancels the request.
export function apiFetch(path, params, signal, method = 'GET') {
  const token = sessionStorage.getItem(TOKEN_KEY) || '';
  return fetch(apiAddress(path, params), {
    method, credentials: 'omit', cache: 'no-store', headers: { Authorization: 'Bearer ' + token }, signal,
  });
}

export async function api(path, params = {}, signal = undefined) {
  const response = await apiFetch(path, params, signal);
  let body = null;
  try { body = await response.json(); } catch { body = null; }
  if (!response.ok) {
    if (response.status === 403) throw new Error('Not signed in: open the address xra serve printed, with its token.');
    // An archive written to since the mount: the banner offers a remount.
    if (response.status === 409) window.dispatchEvent(new Event('xra-stale'));
    throw new Error((body && body.error) || response.status + ' ' + response.statusText);
  }
  return body;
}

// The stack's description, asked once; `fresh` asks again, as an archive
// may have moved on disk.
export async function stack(fresh = false) {
  if (fresh || !stackInfo) stackInfo = await api('stack');
  return stackInfo;
}

// Every archive by its number: the stack's, then those of the command
// line's NEW side.
export function allArchives(info) {
  return info.diff ? [...info.archives, ...info.diff.archives] : info.archives;
}
