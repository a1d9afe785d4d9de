// The coherence reader's own work on a whole novel, each beside the least that the same job
// must do, measured in the same run: cutting every chapter into passages and fingerprinting
// it, beside parsing the chapters' HTML into blocks alone; storing and reading back every
// passage's vector, beside bare Base64 of the same bytes; the near-repeat search over every
// pair of passages, beside a bare loop of the same dot products on the same arrays. Also the
// memory that the decoded vectors hold during a reading. Then the whole reading of the novel
// through the real SQL bridge (the native SQL test host) with an engine that answers at once,
// beside the same reading storing its passages one INSERT each, as it did before.
//
//   node bench/coherence.mjs [ROUNDS] [DIMS] [READINGS]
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
const READINGS = Number(process.argv[4] ?? 5);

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

  // 5. The whole reading through the SQL bridge.
  const { sqlHostAvailable, startSqlTestHost } = await vite.ssrLoadModule("/ui/shell/testing/sqlTestHost.ts");
  if (!sqlHostAvailable()) {
    console.log("  whole reading through the SQL bridge: skipped (ninja -C build/test ardel-sql-host, or set ARDEL_SQL_HOST)");
  } else {
    await wholeReading(vite, startSqlTestHost, sections(chapters), vectorOf);
  }
} finally {
  await vite.close();
}

/** The novel's chapters as the manuscript keeps them: a title and the HTML. */
function sections(chapters) {
  const titles = novelSections(NOVEL).map((s) => s.title);
  return chapters.map((c, i) => ({ title: titles[i], html: c.html }));
}

/**
 * The whole reading of the novel, `run` of the coherence store from the chat model's check to
 * the findings stored, over the SQL test host, with an engine that answers every embedding and
 * verdict at once; beside the same reading whose repository stores a chapter's passages one
 * INSERT each, as before. The two take turns, each on a manuscript of its own whose chapters
 * all read as changed at the start of each round.
 */
async function wholeReading(vite, startSqlTestHost, book, vectorOf) {
  const { loadDatabase } = await vite.ssrLoadModule("/ui/shell/sql.ts");
  const { DB_URL, SqlRepo } = await vite.ssrLoadModule("/ui/data/sqlRepo/index.ts");
  const { newId, nowIso } = await vite.ssrLoadModule("/ui/data/records.ts");
  const { createCoherenceStore } = await vite.ssrLoadModule("/ui/coherence/coherenceStore.ts");
  const { changeHash } = await vite.ssrLoadModule("/ui/coherence/chunking.ts");
  const { NOVEL_ENTRIES } = await import("./novel.mjs");

  // The shell's engine, answering at once: vectors drawn from each text, every verdict ACCORD.
  const accord = "PASSAGE : RIEN\nSOURCE : RECIT\nVERDICT : ACCORD";
  globalThis.window.__ardel = {
    invoke: async (cmd, args) => {
      if (cmd === "engine_embed") return args.texts.map((t) => vectorOf(changeHash(t), DIMS));
      if (cmd === "engine_complete") return accord;
      if (cmd === "engine_release_embedder") return null;
      throw `Command ${cmd} not found`;
    },
    listen: async () => 0,
    unlisten: async () => {},
    onBeforeClose: () => () => {},
  };
  const assistant = {
    getState: () => ({ ensureRunning: async () => true, status: { status: "running", modelId: "ministral-8b" }, models: [], error: null }),
  };

  const host = await startSqlTestHost();
  try {
    const db = await loadDatabase(DB_URL, host.invoke);
    const load = async () => db;
    const now = new SqlRepo(load);
    // As before: the node's passages one INSERT each.
    const before = new SqlRepo(load);
    before.replaceChunks = async (projectId, nodeId, hash, chunks) => {
      await db.execute("DELETE FROM chunk WHERE node_id = $1", [nodeId]);
      for (const c of chunks) {
        await db.execute(
          "INSERT INTO chunk (id, project_id, node_id, position, text, vector) VALUES ($1, $2, $3, $4, $5, $6)",
          [newId(), projectId, nodeId, c.position, c.text, c.vector],
        );
      }
      await db.execute(
        "INSERT INTO node_index (node_id, hash, indexed_at) VALUES ($1, $2, $3) " +
          "ON CONFLICT (node_id) DO UPDATE SET hash = excluded.hash, indexed_at = excluded.indexed_at",
        [nodeId, hash, nowIso()],
      );
    };

    const ways = [];
    for (const [label, repo] of [["one INSERT per passage (before)", before], ["passages in bulk (now)", now]]) {
      const project = await repo.createProject(`Roman (${label})`);
      for (const chapter of book) {
        const node = await repo.createNode(project.id, null, "chapter", chapter.title);
        await repo.updateNodeContent(node.id, chapter.html, 0);
      }
      // The bible: one fact each, named where the stored texts name it.
      for (const [kind, name] of NOVEL_ENTRIES) {
        const entity = await repo.createEntity(project.id, kind, name, { Rôle: "inconnu" });
        await repo.recordEntityMentions(entity.id);
      }
      // Time in storing the passages and in reading them back, summed over the reading's calls.
      let storing = 0;
      let readingBack = 0;
      const timed = Object.create(repo);
      timed.replaceChunks = async (...args) => {
        const t0 = performance.now();
        try {
          return await repo.replaceChunks(...args);
        } finally {
          storing += performance.now() - t0;
        }
      };
      timed.listChunks = async (...args) => {
        const t0 = performance.now();
        try {
          return await repo.listChunks(...args);
        } finally {
          readingBack += performance.now() - t0;
        }
      };
      ways.push({
        label,
        projectId: project.id,
        nodes: await repo.listNodes(project.id),
        entities: await repo.listEntities(project.id),
        mentions: await repo.listMentions(project.id),
        store: createCoherenceStore(timed, assistant),
        storingTime: () => storing,
        readingBackTime: () => readingBack,
        resetStoring: () => (storing = readingBack = 0),
        totals: [],
        storings: [],
        readingsBack: [],
      });
    }

    let passages = 0;
    const once = async (way) => {
      // Every chapter reads as changed.
      await db.execute("DELETE FROM node_index WHERE node_id IN (SELECT id FROM node WHERE project_id = $1)", [way.projectId]);
      way.resetStoring();
      const t0 = performance.now();
      await way.store.getState().run(way.projectId, way.nodes, way.entities, way.mentions);
      const total = performance.now() - t0;
      const { error } = way.store.getState();
      if (error) throw new Error(`${way.label}: ${error}`);
      passages = (await db.select("SELECT COUNT(*) AS n FROM chunk WHERE project_id = $1", [way.projectId]))[0].n;
      return { total, storing: way.storingTime(), back: way.readingBackTime() };
    };
    // One of each to warm up, then the two in turn, the first of each round alternating.
    for (const way of ways) await once(way);
    for (let r = 0; r < READINGS; r++) {
      for (const way of r % 2 === 0 ? ways : [...ways].reverse()) {
        const { total, storing, back } = await once(way);
        way.totals.push(total);
        way.storings.push(storing);
        way.readingsBack.push(back);
      }
    }

    const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
    const spread = (v) => `${Math.min(...v).toFixed(0)}–${Math.max(...v).toFixed(0)}`;
    const [old, bulk] = ways;
    const perRound = old.totals.map((t, i) => bulk.totals[i] / t);
    console.log(
      `  whole reading through the SQL bridge (${book.length} chapters, ${passages} passages, ${NOVEL_ENTRIES.length} entries, instant engine), median of ${READINGS}:`,
    );
    for (const way of ways) {
      console.log(
        `    ${way.label.padEnd(34)} ${median(way.totals).toFixed(0).padStart(6)} ms (${spread(way.totals)})   of which storing passages ${median(way.storings).toFixed(0).padStart(5)} ms (${spread(way.storings)}), reading them back ${median(way.readingsBack).toFixed(0).padStart(4)} ms`,
      );
    }
    console.log(
      `    ratio now / before ${(median(bulk.totals) / median(old.totals)).toFixed(2)}x (rounds ${Math.min(...perRound).toFixed(2)}x–${Math.max(...perRound).toFixed(2)}x; goal: at most 0.3x); storing alone ${(median(bulk.storings) / median(old.storings)).toFixed(3)}x`,
    );
  } finally {
    delete globalThis.window.__ardel;
    await host.stop();
  }
}
