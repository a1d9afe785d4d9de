// The coherence reader's own work on a whole novel, each beside the least that the same job
// must do, measured in the same run: cutting every chapter into passages and fingerprinting
// it, beside parsing the chapters' HTML into blocks alone; storing and reading back every
// passage's vector, beside bare Base64 of the same bytes; the near-repeat search over every
// pair of passages, beside a bare loop of the same dot products on the same arrays. Also the
// memory that the decoded vectors hold during a reading.
//
//   node bench/coherence.mjs [ROUNDS] [DIMS]
//
// The page's own modules run in Node through Vite's module loader, with a DOM from jsdom for
// the HTML parsing; nothing is built or written. The vectors are made deterministically from
// the passages' texts (the same text, the same vector).
import path from "node:path";
import { JSDOM } from "jsdom";
import { REPO, pageModules } from "./modules.mjs";
import { novelSections } from "./novel.mjs";

const NOVEL = path.join(REPO, "tests", "fixtures", "novel", "deux-ans-de-vacances.md");
const ROUNDS = Number(process.argv[2] ?? 7);
if (!globalThis.gc) console.log("(run with node --expose-gc for the memory figure)");
const DIMS = Number(process.argv[3] ?? 768);

const dom = new JSDOM("<!doctype html><html><body></body></html>");
for (const key of ["window", "document", "DOMParser", "Node"]) {
  Object.defineProperty(globalThis, key, { value: dom.window[key], configurable: true, writable: true });
}

/**
 * Best times of `rounds` runs of each function, in milliseconds, after one run of each to warm
 * up; the functions take turns, so a busy moment of the machine weighs on all of them alike.
 */
function side(rounds, ...fns) {
  for (const fn of fns) fn();
  const min = fns.map(() => Infinity);
  for (let i = 0; i < rounds; i++) {
    for (const [k, fn] of fns.entries()) {
      const t0 = performance.now();
      fn();
      min[k] = Math.min(min[k], performance.now() - t0);
    }
  }
  return min;
}

const escapeHtml = (t) => t.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

/** A vector of `dims` values drawn from the text (xorshift seeded by its fingerprint). */
function vectorOf(hash, dims) {
  let h = parseInt(hash.slice(0, 8), 16) || 1;
  const out = new Array(dims);
  for (let i = 0; i < dims; i++) {
    h ^= h << 13;
    h ^= h >>> 17;
    h ^= h << 5;
    out[i] = (h >>> 0) / 2 ** 32 - 0.5;
  }
  return out;
}

const vite = await pageModules();
try {
  const { chunkChapter, changeHash } = await vite.ssrLoadModule("/ui/coherence/chunking.ts");
  const { encodeVector, decodeVector, dotProduct } = await vite.ssrLoadModule("/ui/coherence/vectors.ts");
  const { findRedites, REDITE_THRESHOLD } = await vite.ssrLoadModule("/ui/coherence/findings.ts");
  const { parseBlocks } = await vite.ssrLoadModule("/ui/blocks/blocks.ts");
  const { htmlToText } = await vite.ssrLoadModule("/ui/data/text.ts");

  const chapters = novelSections(NOVEL).map((s, i) => ({
    id: `n${String(i).padStart(3, "0")}`,
    html: s.paragraphs.map((p) => `<p>${escapeHtml(p)}</p>`).join(""),
  }));
  // The run takes each chapter's plain text once (to skip empty chapters); the hash runs on it.
  const texts = chapters.map((c) => htmlToText(c.html));
  const words = texts.reduce((n, t) => n + (t.match(/[\p{L}\p{N}'’-]+/gu)?.length ?? 0), 0);
  let sink = 0;

  // 1. Passages and fingerprints.
  let chunks = [];
  const [cutting, blocksOnly, plainText] = side(
    ROUNDS,
    () => {
      chunks = [];
      for (const [i, c] of chapters.entries()) {
        sink += changeHash(texts[i]).length;
        for (const chunk of chunkChapter(c.html)) chunks.push({ nodeId: c.id, ...chunk });
      }
    },
    () => {
      for (const c of chapters) sink += parseBlocks(c.html).length;
    },
    () => {
      for (const c of chapters) sink += htmlToText(c.html).length;
    },
  );

  // 2. Vectors stored and read back.
  const raw = chunks.map((c) => vectorOf(changeHash(c.text), DIMS));
  const stored = raw.map(encodeVector);
  let decoded = stored.map(decodeVector);
  // The same bytes through Base64 and nothing else.
  const bytes = decoded.map((v) => new Uint8Array(v.buffer.slice(0)));
  let bare = [];
  const [encoding, bareEncoding, decoding, bareDecoding] = side(
    ROUNDS,
    () => {
      sink += raw.map(encodeVector).length;
    },
    () => {
      bare = bytes.map((b) => {
        let s = "";
        for (let i = 0; i < b.length; i += 8192) s += String.fromCharCode.apply(null, b.subarray(i, i + 8192));
        return btoa(s);
      });
    },
    () => {
      decoded = stored.map(decodeVector);
    },
    () => {
      for (const text of bare) {
        const s = atob(text);
        const b = new Uint8Array(s.length);
        for (let i = 0; i < s.length; i++) b[i] = s.charCodeAt(i);
        sink += b[0];
      }
    },
  );
  if (bare.some((t, i) => t !== stored[i])) throw new Error("the stored vectors differ from the bare Base64 of their bytes");

  // 3. Near repeats over every pair.
  const records = chunks.map((c, i) => ({ id: `c${i}`, nodeId: c.nodeId, position: c.position, text: c.text, vector: stored[i], values: decoded[i] }));
  let found = [];
  const [search, loop] = side(
    ROUNDS,
    () => {
      found = findRedites(records, REDITE_THRESHOLD, dotProduct);
    },
    () => {
      let passing = 0;
      for (let a = 0; a < decoded.length; a++) {
        const x = decoded[a];
        for (let b = a + 1; b < decoded.length; b++) {
          if (records[a].nodeId === records[b].nodeId) continue;
          const y = decoded[b];
          let s = 0;
          for (let i = 0; i < x.length; i++) s += x[i] * y[i];
          if (s >= REDITE_THRESHOLD) passing++;
        }
      }
      sink += passing;
    },
  );
  let pairs = 0;
  for (let a = 0; a < records.length; a++) for (let b = a + 1; b < records.length; b++) if (records[a].nodeId !== records[b].nodeId) pairs++;

  // 4. Memory of the decoded vectors: what one more decoding of every stored vector keeps.
  const floatBytes = decoded.reduce((n, v) => n + v.byteLength, 0);
  const used = () => {
    // Twice: array buffers dropped by the first collection are released by the next.
    globalThis.gc?.();
    globalThis.gc?.();
    return process.memoryUsage();
  };
  const before = used();
  let kept = stored.map(decodeVector);
  const after = used();
  const buffersGrown = after.arrayBuffers - before.arrayBuffers;
  const heapGrown = after.heapUsed - before.heapUsed;
  sink += kept.length;
  kept = null;

  const ms = (t) => `${t.toFixed(2).padStart(9)} ms`;
  const ratio = (a, b) => `${(a / b).toFixed(2)}x`;
  console.log(
    `coherence reader: ${chapters.length} chapters, ${words} words, ${chunks.length} passages, ${DIMS}-value vectors, best of ${ROUNDS}`,
  );
  console.log(`  passages and fingerprints (chunkChapter + changeHash)  ${ms(cutting)}`);
  console.log(`    beside parseBlocks alone                             ${ms(blocksOnly)}   ratio ${ratio(cutting, blocksOnly)} (target: within 2x)`);
  console.log(`    plain text of every chapter (htmlToText), for scale  ${ms(plainText)}`);
  console.log(`  vectors stored (encodeVector)                          ${ms(encoding)}   bare Base64 ${ms(bareEncoding)}   ratio ${ratio(encoding, bareEncoding)}`);
  console.log(`  vectors read back (decodeVector)                       ${ms(decoding)}   bare Base64 ${ms(bareDecoding)}   ratio ${ratio(decoding, bareDecoding)}`);
  console.log(
    `    both ways                                            ${ms(encoding + decoding)}   bare Base64 ${ms(bareEncoding + bareDecoding)}   ratio ${ratio(encoding + decoding, bareEncoding + bareDecoding)} (target: within 2x)`,
  );
  console.log(
    `  near repeats (findRedites, dotProduct), ${pairs} pairs   ${ms(search)}   bare loop   ${ms(loop)}   ratio ${ratio(search, loop)} (target: within 1.25x), ${found.length} found`,
  );
  const mib = (n) => `${(n / 2 ** 20).toFixed(2)} MiB`;
  console.log(
    `  decoded vectors: ${mib(floatBytes)} of floats (${floatBytes / decoded.length} bytes a passage); one more decoding of all keeps ${mib(buffersGrown)} of array buffers and ${mib(heapGrown)} of heap`,
  );
  if (sink === -1) console.log(sink);
} finally {
  await vite.close();
}
