// Plain text of a chapter's HTML, which bible entries a text names, and the small
// rules for titles, word counts and targets as the stores keep them.

import { MENTION_MIN_CHARS } from "./kinds";
import type { Entity } from "./records";

/** The text with a backslash before each character that means something in a pattern. */
export function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

// Elements that stand on lines of their own. Nested blocks (a paragraph in a list
// item) make a single boundary.
export const BLOCKS = new Set([
  "ADDRESS", "ARTICLE", "ASIDE", "BLOCKQUOTE", "DD", "DETAILS", "DIV", "DL", "DT",
  "FIELDSET", "FIGCAPTION", "FIGURE", "FOOTER", "FORM", "H1", "H2", "H3", "H4", "H5",
  "H6", "HEADER", "HR", "LI", "MAIN", "NAV", "OL", "P", "PRE", "SECTION", "SUMMARY",
  "TABLE", "TBODY", "TD", "TFOOT", "TH", "THEAD", "TR", "UL",
]);

// Their content is not text the writer wrote.
const SKIPPED = new Set(["SCRIPT", "STYLE", "TEMPLATE", "NOSCRIPT"]);

const ELEMENT_NODE = 1;
const TEXT_NODE = 3;

function isBlock(node: ChildNode | null): boolean {
  return node !== null && node.nodeType === ELEMENT_NODE && BLOCKS.has((node as Element).tagName);
}

/**
 * The plain text of an HTML fragment: its texts in document order, one line
 * break between consecutive blocks and at each hard break (`<br>`), none before
 * the first text or after the last. The fragment is parsed into a separate,
 * inert document: no script runs, nothing is fetched, no live element is touched.
 */
export function htmlToText(html: string): string {
  if (!html) return "";
  const doc = new DOMParser().parseFromString(html, "text/html");
  // The text is gathered in pieces and joined once: a whole novel is thousands of them.
  const pieces: string[] = [];
  let last = ""; // the last character gathered, "" before the first
  const put = (piece: string) => {
    pieces.push(piece);
    last = piece[piece.length - 1];
  };
  let boundary = false; // a block began or ended since the last text

  const walk = (parent: ParentNode) => {
    for (let node = parent.firstChild; node !== null; node = node.nextSibling) {
      if (node.nodeType === TEXT_NODE) {
        const data = node.nodeValue ?? "";
        if (data === "") continue;
        // Layout white space between blocks is not text.
        if (/^\s*$/.test(data) && (isBlock(node.previousSibling) || isBlock(node.nextSibling))) {
          continue;
        }
        if (boundary && last !== "" && last !== "\n") put("\n");
        boundary = false;
        put(data);
      } else if (node.nodeType === ELEMENT_NODE) {
        const tag = (node as Element).tagName;
        if (SKIPPED.has(tag)) continue;
        if (tag === "BR") {
          if (last !== "") put("\n");
          boundary = false;
          continue;
        }
        const block = BLOCKS.has(tag);
        if (block) boundary = true;
        walk(node as Element);
        if (block) boundary = true;
      }
    }
  };
  walk(doc.body);
  // A hard break at the very end (editors add one to keep an empty line) is not text.
  return pieces.join("").replace(/\n+$/, "");
}

function length(text: string): number {
  return [...text].length;
}

/** The texts by which an entry can be named: its whole name, then each long-enough word of it. */
export function mentionCandidates(name: string): string[] {
  const trimmed = name.trim();
  const out: string[] = [];
  if (length(trimmed) >= MENTION_MIN_CHARS) out.push(trimmed);
  for (const piece of trimmed.split(/\s+/)) {
    if (length(piece) >= MENTION_MIN_CHARS && !out.includes(piece)) out.push(piece);
  }
  return out;
}

// A letter just before a place: the code point that ends there is any Unicode letter.
const LETTER_BEFORE = /(?<=\p{L})/uy;

function letterBefore(text: string, at: number): boolean {
  LETTER_BEFORE.lastIndex = at;
  return LETTER_BEFORE.test(text);
}

/** The length, in code units, of the code point that starts at `at`. */
function codePointLength(text: string, at: number): number {
  return (text.codePointAt(at) ?? 0) > 0xffff ? 2 : 1;
}

/** A candidate as a pattern: literally, case aside (accents count), no letter just after. */
function candidateSource(candidate: string): string {
  return `${escapeRegExp(candidate)}(?!\\p{L})`;
}

/**
 * What finding the candidates of one list of names needs, made once per list: the
 * candidates, longest first, with the entries each one stands for (two entries may share
 * a word); one pattern for them all, each candidate in a group of its own so that a match
 * tells which one it was; and for each candidate, the shorter ones that begin it, case aside
 * (Marie begins Marie Curie), which a match of the longer one hides.
 */
interface MentionMatcher {
  candidates: string[];
  owners: number[][];
  pattern: RegExp;
  hidden: number[][];
  sticky: Map<number, RegExp>;
}

function prepareMatcher(names: readonly string[]): MentionMatcher {
  const byCandidate = new Map<string, number[]>();
  names.forEach((name, index) => {
    for (const candidate of mentionCandidates(name)) {
      const list = byCandidate.get(candidate);
      if (list) list.push(index);
      else byCandidate.set(candidate, [index]);
    }
  });
  // Longest first: where several candidates stand whole at one place, the pattern
  // answers the longest, and the others there are among the ones it hides.
  const candidates = [...byCandidate.keys()].sort((a, b) => length(b) - length(a));
  const owners = candidates.map((c) => byCandidate.get(c)!);
  const alternatives = candidates.map((c) => `(${escapeRegExp(c)})`).join("|");
  const pattern = new RegExp(`(?:${alternatives})(?!\\p{L})`, "giu");

  // Two characters are the same case aside when the pattern engine says so.
  const sameChar = new Map<string, boolean>();
  const same = (a: string, b: string): boolean => {
    if (a === b) return true;
    const key = `${a}\u0000${b}`;
    let answer = sameChar.get(key);
    if (answer === undefined) {
      answer = new RegExp(`^${escapeRegExp(a)}$`, "iu").test(b);
      sameChar.set(key, answer);
    }
    return answer;
  };
  const chars = candidates.map((c) => [...c]);
  const begins = (short: string[], long: string[]) =>
    short.length <= long.length && short.every((ch, i) => same(ch, long[i]));
  const hidden = chars.map((long, k) =>
    chars.flatMap((short, j) => (j !== k && begins(short, long) ? [j] : [])),
  );
  return { candidates, owners, pattern, hidden, sticky: new Map() };
}

// The matcher of the last list of names: a bible changes far less often than it is saved.
let lastMatcher: { key: string; matcher: MentionMatcher } | null = null;

function matcherFor(names: readonly string[]): MentionMatcher {
  const key = names.join("\u0000");
  if (lastMatcher?.key !== key) lastMatcher = { key, matcher: prepareMatcher(names) };
  return lastMatcher.matcher;
}

/**
 * The ids of the entries named in `text`, in entry order. A name counts when it
 * appears, case aside (accents count), with no letter just before or after it:
 * Jean is in « JEAN », « l'Jean » and « Jean2 » but not in « Jeanne ».
 *
 * The text is read once, with one pattern for every candidate of every entry, and the
 * reading stops as soon as every entry is found. A match names the entries of its
 * candidate and of the shorter candidates that stand whole at the same place; the reading
 * goes on from the next character, since another name may begin inside this one.
 */
export function detectMentions(text: string, entities: readonly Pick<Entity, "id" | "name">[]): string[] {
  if (text.trim() === "") return [];
  const { candidates, owners, pattern, hidden, sticky } = matcherFor(entities.map((e) => e.name));
  const found = new Set<number>();
  const named = new Set(owners.flat());
  const unfound = (k: number) => owners[k].some((i) => !found.has(i));
  const standsAt = (k: number, at: number) => {
    let re = sticky.get(k);
    if (!re) {
      re = new RegExp(candidateSource(candidates[k]), "iuy");
      sticky.set(k, re);
    }
    re.lastIndex = at;
    return re.test(text);
  };

  // A candidate whose entries, and those of the candidates it hides, are all found has
  // nothing more to tell: its later matches (a hero's name, page after page) are passed by.
  const spent = new Uint8Array(candidates.length);
  pattern.lastIndex = 0;
  let match: RegExpExecArray | null;
  while (found.size < named.size && (match = pattern.exec(text)) !== null) {
    const at = match.index;
    pattern.lastIndex = at + codePointLength(text, at);
    // The one group that took part holds the whole match.
    const k = match.indexOf(match[0], 1) - 1;
    if (spent[k] || letterBefore(text, at)) continue;
    const here = [k, ...hidden[k]];
    for (const j of here) {
      if (unfound(j) && (j === k || standsAt(j, at))) owners[j].forEach((i) => found.add(i));
    }
    if (!here.some(unfound)) spent[k] = 1;
  }
  return entities.filter((_, index) => found.has(index)).map((entity) => entity.id);
}

/**
 * The nodes whose text names the entry, in the given order: each node's plain text read once,
 * with the matcher of `detectMentions`, as a save of that node would record it.
 */
export function nodesNaming(
  entity: Pick<Entity, "id" | "name">,
  nodes: readonly { id: string; content: string }[],
): string[] {
  const one = [entity];
  return nodes.filter((n) => detectMentions(htmlToText(n.content), one).length > 0).map((n) => n.id);
}

/** Longest title an imported chapter keeps. */
export const IMPORT_TITLE_MAX = 120;

/** Cuts a title to its first `max` characters, never inside a surrogate pair. */
export function cutTitle(title: string, max = IMPORT_TITLE_MAX): string {
  const chars = Array.from(title);
  return chars.length <= max ? title : chars.slice(0, max).join("");
}

/**
 * Words of imported HTML: runs of non-white characters once every tag is replaced by
 * a space. Character references stay as they are and count as text.
 */
export function countHtmlWords(html: string): number {
  const text = html.replace(/<[^>]*>/g, " ").trim();
  return text ? text.split(/\s+/).length : 0;
}

/** A target as stored: a whole, non-negative number of words, or none. */
export function wholeTarget(words: number | null | undefined): number | null {
  if (words === null || words === undefined || !Number.isFinite(words)) return null;
  return Math.max(0, Math.round(words));
}
