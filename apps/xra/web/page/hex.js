// Hex dumps: 16 bytes a line, an offset, the bytes, then their ASCII.

const ascii = (b) => { const c = parseInt(b, 16); return c >= 0x20 && c < 0x7f ? String.fromCharCode(c) : '.'; };

// `bytes` is two hexadecimal digits a byte; `offset` is that of the first.
export function hexDump(offset, bytes) {
  const lines = [];
  for (let at = 0; at < bytes.length; at += 32) {
    const pairs = bytes.slice(at, at + 32).match(/../g) || [];
    const hex = pairs.map((b, i) => (i === 8 ? ' ' : '') + b).join(' ');
    lines.push((offset + at / 2).toString(16).padStart(8, '0') + '  ' + hex.padEnd(48) + '  |' + pairs.map(ascii).join('') + '|');
  }
  return lines.join('\n');
}

// The dump of `bytes` as nodes, each byte that differs from the byte at the
// same place in `other` (or that `other` lacks) in a <mark>.
export function markedDump(offset, bytes, other) {
  const out = document.createDocumentFragment();
  let pending = '';
  const flush = () => { if (pending) out.append(document.createTextNode(pending)); pending = ''; };
  for (let at = 0; at < bytes.length; at += 32) {
    const pairs = bytes.slice(at, at + 32).match(/../g) || [];
    pending += (at ? '\n' : '') + (offset + at / 2).toString(16).padStart(8, '0') + ' ';
    let width = 0;
    pairs.forEach((b, i) => {
      const gap = i === 8 ? '  ' : ' ';
      pending += gap;
      width += gap.length + 2;
      if (other.slice(at + 2 * i, at + 2 * i + 2) === b) pending += b;
      else {
        flush();
        out.append(Object.assign(document.createElement('mark'), { textContent: b }));
      }
    });
    pending += ' '.repeat(Math.max(0, 49 - width)) + '  |' + pairs.map(ascii).join('') + '|';
  }
  flush();
  return out;
}
