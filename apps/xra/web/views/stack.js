// The Stack view: the mounted archives in mount order, those skipped, and
// in two-path mode the NEW side's archives.

import { el, size, row, table, show, setTitle } from '../page/dom.js';
import { nav, address } from '../page/routes.js';
import { stack, allArchives } from '../page/api.js';
import { asMounted } from '../page/live.js';

function archiveRows(archives) {
  return archives.map((a) => row(address('archive', [a.index]),
    el('td', { class: 'num' }, a.index),
    el('td', { class: 'mono' }, a.path),
    el('td', {}, a.namespaces.map((n, i) => [i ? ', ' : '', el('span', { class: 'mono' }, n.label), el('span', { class: 'muted' }, ` (${n.entries})`)])),
    el('td', { class: 'num' }, a.entries),
    el('td', { class: 'num' }, size(a.size))));
}
const ARCHIVE_HEADINGS = ['#', 'Archive', 'Namespaces', { label: 'Entries', num: true }, { label: 'Size', num: true }];

export async function viewStack(g) {
  setTitle('Stack');
  const info = await stack(true); // afresh: an archive may have moved on disk
  if (g !== nav.generation) return;
  // The banner above offers the remount; here each archive says what it is.
  const drift = allArchives(info).map((a) => asMounted(a.on_disk, a.path)).filter((p) => p !== null);
  const added = info.added.map((path) => el('p', { class: 'error' }, `${path} was added on disk after xra serve mounted the stack. Remount to mount it.`));
  const skipped = info.skipped.length === 0 ? el('p', { class: 'muted' }, 'No archive was skipped.')
    : table(['Skipped archive', 'Reason'], info.skipped.map((s) => row(null, el('td', { class: 'mono' }, s.path), el('td', {}, s.reason))));
  show(
    el('h2', {}, 'Stack', info.source ? [': ', el('span', { class: 'mono' }, info.source)] : ''),
    el('p', { class: 'muted' }, `${info.archives.length} mounted archive${info.archives.length === 1 ? '' : 's'}, in mount order: the first regular copy of a key serves it, else the first fallback copy.`),
    info.diff ? el('p', {}, 'Comparing ', el('span', { class: 'mono' }, info.diff.old), ' with ', el('span', { class: 'mono' }, info.diff.new), ': ', el('a', { href: address('diff', [], { cli: 1 }) }, 'open the diff')) : null,
    drift,
    added,
    table(ARCHIVE_HEADINGS, archiveRows(info.archives)),
    el('h3', {}, 'Skipped'),
    skipped,
    info.diff ? [el('h3', {}, 'New side: ', el('span', { class: 'mono' }, info.diff.new)),
      el('p', { class: 'muted' }, 'Mounted beside the stack to compare with it; its archives are numbered after the stack\'s.'),
      table(ARCHIVE_HEADINGS, archiveRows(info.diff.archives))] : null);
}
