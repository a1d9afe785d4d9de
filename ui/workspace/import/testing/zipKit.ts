// Archives made by hand for the import's tests: a ZIP whose parts claim any size, and a
// DEFLATE stream of zeros of any length built in little memory, so that the files too large
// to import are generated where they are needed and never stored.

/**
 * A raw DEFLATE stream of `size` zero bytes, built by hand in a few kilobytes per
 * megabyte: one literal zero, then copies of 258 bytes at distance 1, in fixed codes.
 */
export function zeroStream(size: number): Uint8Array<ArrayBuffer> {
  const copies = Math.floor((size - 1) / 258);
  const bitCount = 3 + 8 + copies * 13 + ((size - 1) % 258) * 8 + 7;
  const out = new Uint8Array(Math.ceil(bitCount / 8));
  let at = 0;
  let acc = 0;
  let bits = 0;
  const put = (value: number, count: number) => {
    acc |= value << bits;
    bits += count;
    while (bits >= 8) {
      out[at++] = acc & 0xff;
      acc >>>= 8;
      bits -= 8;
    }
  };
  // Fixed codes are sent first bit first: reverse them into the stream's order.
  const code = (value: number, count: number) => {
    let r = 0;
    for (let i = 0; i < count; i++) r |= ((value >> i) & 1) << (count - 1 - i);
    put(r, count);
  };
  put(1, 1); // last block
  put(1, 2); // fixed codes
  code(0x30, 8); // the literal 0
  let left = size - 1;
  while (left >= 258) {
    code(0b11000101, 8); // length 258
    code(0, 5); // distance 1
    left -= 258;
  }
  for (; left > 0; left--) code(0x30, 8);
  code(0, 7); // end of block
  if (bits > 0) put(0, 8 - bits);
  return out;
}

/** A ZIP archive written by hand, each part with the size it claims. */
export function handZip(parts: { name: string; data: Uint8Array; deflated: boolean; claims: number }[]): Uint8Array<ArrayBuffer> {
  const chunks: Uint8Array[] = [];
  const central: Uint8Array[] = [];
  let offset = 0;
  for (const part of parts) {
    const name = new TextEncoder().encode(part.name);
    const local = new DataView(new ArrayBuffer(30));
    local.setUint32(0, 0x04034b50, true);
    local.setUint16(4, 20, true);
    local.setUint16(8, part.deflated ? 8 : 0, true);
    local.setUint32(18, part.data.length, true);
    local.setUint32(22, part.claims, true);
    local.setUint16(26, name.length, true);
    const entry = new DataView(new ArrayBuffer(46));
    entry.setUint32(0, 0x02014b50, true);
    entry.setUint16(4, 20, true);
    entry.setUint16(6, 20, true);
    entry.setUint16(10, part.deflated ? 8 : 0, true);
    entry.setUint32(20, part.data.length, true);
    entry.setUint32(24, part.claims, true);
    entry.setUint16(28, name.length, true);
    entry.setUint32(42, offset, true);
    chunks.push(new Uint8Array(local.buffer), name, part.data);
    central.push(new Uint8Array(entry.buffer), name);
    offset += 30 + name.length + part.data.length;
  }
  const size = central.reduce((n, c) => n + c.length, 0);
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, parts.length, true);
  end.setUint16(10, parts.length, true);
  end.setUint32(12, size, true);
  end.setUint32(16, offset, true);
  const all = [...chunks, ...central, new Uint8Array(end.buffer)];
  const zip = new Uint8Array(all.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of all) zip.set(c, at), (at += c.length);
  return zip;
}
