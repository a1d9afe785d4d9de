// What the coherence reader reports, and how: the facts of a story-bible entry, the texts
// given to the embedding model, the passages a fact is compared with, the verdict asked of
// the chat model and the reading of its answer, the near repeats between chapters, and the
// key that remembers a finding the writer set aside.
import type { ChunkRecord, Entity, Finding, FindingDraft } from "../data/records";
import { dotProduct } from "./vectors";

/** One statement of an entry: its summary, or one of its fields. */
export interface Fact {
  label: string;
  value: string;
}

/** A stored passage with its vector decoded, as every comparison of a reading uses it. */
export interface DecodedChunk extends ChunkRecord {
  values: Float32Array;
}

export const FACTS_PER_ENTITY = 8;
export const PASSAGES_PER_FACT = 2;
/** The least similarity of two passages reported as a near repeat. */
export const REDITE_THRESHOLD = 0.94;
export const MAX_REDITES = 20;
export const VERDICT_TEMPERATURE = 0.1;
export const VERDICT_MAX_TOKENS = 200;
/** The label of an entry's summary among its facts. */
export const SUMMARY_LABEL = "En résumé";

/** The entry's summary, then its filled fields in their stored order; eight at most. */
export function entityFacts(entity: Pick<Entity, "summary" | "fields">): Fact[] {
  const facts: Fact[] = [];
  const summary = (entity.summary ?? "").trim();
  if (summary !== "") facts.push({ label: SUMMARY_LABEL, value: summary });
  for (const [label, raw] of Object.entries(entity.fields ?? {})) {
    const value = raw == null ? "" : String(raw).trim();
    if (value !== "") facts.push({ label, value });
  }
  return facts.slice(0, FACTS_PER_ENTITY);
}

/** How a passage is given to the embedding model. */
export function passageText(text: string): string {
  return `passage: ${text}`;
}

/** How a fact is given to the embedding model, as a question put to the passages. */
export function queryText(fact: Fact): string {
  return `query: ${fact.label} : ${fact.value}`;
}

export interface Candidate<T> {
  vector: ArrayLike<number>;
  value: T;
}

export interface Match<T> {
  score: number;
  value: T;
}

/**
 * The `n` candidates closest to the query, best first, equal scores in the candidates' order.
 * No least score: a fact is always compared with its best passages, however weak the match.
 */
export function topMatches<T>(query: ArrayLike<number>, candidates: readonly Candidate<T>[], n: number): Match<T>[] {
  return candidates
    .map((c) => ({ score: dotProduct(query, c.vector), value: c.value }))
    .sort((a, b) => b.score - a.score)
    .slice(0, n);
}

export interface VerdictPrompt {
  system: string;
  prompt: string;
  temperature: number;
  maxTokens: number;
}

export const VERDICT_SYSTEM =
  "Vous comparez une fiche de personnage au manuscrit d'un romancier de langue française. Vous n'écrivez rien d'autre que les trois lignes demandées : ni préambule, ni commentaire, ni explication.";

/** The three-step question on one fact and one passage. */
export function verdictPrompt(fact: Fact, passage: string): VerdictPrompt {
  const lines = [
    "PASSAGE DU MANUSCRIT",
    passage,
    "",
    `Première étape — au sujet de « ${fact.label} », que dit ce passage ?`,
    "Recopiez les mots du passage qui en parlent. S'il n'en parle pas, écrivez : RIEN.",
    "",
    "Deuxième étape — qui affirme ces mots, et au sens propre ?",
    "RECIT si c'est le récit lui-même qui l'affirme, littéralement, comme un fait.",
    "AUTRE si ce sont les paroles ou l'opinion d'un personnage, une comparaison, une métaphore, une exagération, une rumeur, ou ce qu'on dit au village.",
    "",
    `Troisième étape — la fiche indique « ${fact.label} : ${fact.value} ».`,
    "Ces mots peuvent-ils être vrais en même temps que la fiche ?",
    "ACCORD s'ils s'accordent, si le passage ne dit rien sur ce point, ou s'il s'agit d'un changement du personnage au fil de l'histoire.",
    "CONTRAIRE seulement si les deux ne peuvent pas être vrais ensemble.",
    "",
    "Répondez exactement ainsi, sur trois lignes :",
    "PASSAGE : les mots recopiés, ou RIEN",
    "SOURCE : RECIT ou AUTRE",
    "VERDICT : ACCORD ou CONTRAIRE",
  ];
  return {
    system: VERDICT_SYSTEM,
    prompt: lines.join("\n"),
    temperature: VERDICT_TEMPERATURE,
    maxTokens: VERDICT_MAX_TOKENS,
  };
}

export interface Verdict {
  contradicts: boolean;
  quote: string;
}

// A label, an optional colon, and the marks a model likes to wrap its word in (bold, italics,
// quotes): the leftmost label followed by one of the words counts. `\s` is Unicode white
// space, no-break spaces included.
const VERDICT_WORD = /VERDICT\s*:?\s*[*_"«\s]*(CONTRAIRE|ACCORD)/iu;
const SOURCE_WORD = /SOURCE\s*:?\s*[*_"«\s]*(R[EÉ]CIT|AUTRE)/iu;
const PASSAGE_LABEL = /PASSAGE/iu;
const QUOTE_HEAD = /^[ \t]*:?[ \t]*/;
const QUOTE_OPEN = /^[*_"«\s]+/u;
const QUOTE_CLOSE = /[*_"»\s]+$/u;
const NOTHING = /^RIEN(?![A-Za-z0-9_])/i;

/**
 * Reads the model's three lines. Only a verdict CONTRAIRE on words the narrative itself
 * states (RECIT), with words actually quoted and not RIEN, is a contradiction.
 */
export function parseVerdict(answer: string): Verdict {
  const verdict = VERDICT_WORD.exec(answer)?.[1].toUpperCase() ?? null;
  const source = SOURCE_WORD.exec(answer)?.[1].toUpperCase() ?? null;
  let quote = "";
  const label = PASSAGE_LABEL.exec(answer);
  if (label) {
    const rest = answer.slice(label.index + label[0].length).replace(QUOTE_HEAD, "");
    const line = rest.split(/\r\n|\n|\r/, 1)[0];
    quote = line.replace(QUOTE_OPEN, "").replace(QUOTE_CLOSE, "").trim();
  }
  const contradicts =
    verdict === "CONTRAIRE" && (source === "RECIT" || source === "RÉCIT") && quote !== "" && !NOTHING.test(quote);
  return { contradicts, quote };
}

/** The finding of a passage that states otherwise than the entry's fact. */
export function contradictionFinding(
  entity: Pick<Entity, "id">,
  fact: Fact,
  chunk: Pick<ChunkRecord, "nodeId" | "text">,
  quote: string,
): FindingDraft {
  return {
    kind: "contradiction",
    entityId: entity.id,
    nodeId: chunk.nodeId,
    claim: `${fact.label} : ${fact.value}`,
    excerpt: chunk.text,
    detail: quote,
  };
}

interface Pair {
  a: number;
  b: number;
  score: number;
}

/**
 * Pairs of passages of two different nodes at least `threshold` alike, best first; each
 * passage in one pair at most, its closest partner served first; twenty at most.
 */
export function findRedites(
  chunks: readonly DecodedChunk[],
  threshold: number,
  similarity: (a: Float32Array, b: Float32Array) => number,
): FindingDraft[] {
  const pairs: Pair[] = [];
  for (let a = 0; a < chunks.length; a++) {
    const first = chunks[a];
    for (let b = a + 1; b < chunks.length; b++) {
      const second = chunks[b];
      if (first.nodeId === second.nodeId) continue;
      const score = similarity(first.values, second.values);
      if (score >= threshold) pairs.push({ a, b, score });
    }
  }
  pairs.sort((x, y) => y.score - x.score);
  const used = new Set<string>();
  const out: FindingDraft[] = [];
  for (const { a, b } of pairs) {
    if (out.length === MAX_REDITES) break;
    const first = chunks[a];
    const second = chunks[b];
    if (used.has(first.id) || used.has(second.id)) continue;
    used.add(first.id);
    used.add(second.id);
    out.push({ kind: "redite", entityId: null, nodeId: first.nodeId, claim: null, excerpt: first.text, detail: second.text });
  }
  return out;
}

/** What identifies a finding across readings: its kind, claim and passage, never its detail. */
export function findingKey(f: Pick<Finding | FindingDraft, "kind" | "claim" | "excerpt">): string {
  return `${f.kind} ${f.claim ?? ""} ${f.excerpt}`;
}
