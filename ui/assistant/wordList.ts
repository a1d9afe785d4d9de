// Reading the words gesture's answers: the first answer is a bare list of six replacements,
// one a line; the second ("aller plus loin") has three sections under the headings its prompt
// asks for. Models number their lines, add bullets, quotes, bold and headings of their own:
// this keeps the words, in groups by section, each word once.

/** A section of the words gesture's lists. */
export type WordSection = "synonymes" | "contraires" | "champ" | "images";

/** One section's words, as shown in the suggestion panel. */
export interface WordGroup {
  registre: WordSection;
  /** The heading shown. */
  titre: string;
  mots: string[];
}

interface SectionSpec {
  id: WordSection;
  titre: string;
  /** Headings recognised for it, as `normalizeWord` gives them. */
  headings: readonly string[];
}

// In the order the sections are always listed.
const SECTIONS: readonly SectionSpec[] = [
  {
    id: "synonymes",
    titre: "synonymes",
    headings: ["synonymes", "synonyme", "synonymies", "equivalents", "autres mots"],
  },
  {
    id: "contraires",
    titre: "contraires",
    headings: ["contraires", "contraire", "antonymes", "antonyme", "opposes", "oppose"],
  },
  {
    id: "champ",
    titre: "champ lexical",
    headings: ["champ lexical", "champlexical", "champ semantique", "vocabulaire", "domaine", "mots associes"],
  },
  {
    id: "images",
    titre: "images",
    headings: ["images", "image", "figures", "figures de style", "metaphores", "metaphore", "expressions", "expressions imagees"],
  },
];

/** Most items kept per section. */
export const WORD_SECTION_MAX = 8;
/** Most words in one item; images are expressions, and may be longer. */
const MAX_WORDS = 6;
const MAX_IMAGE_WORDS = 12;
/** Longest line that can still be a heading. */
const HEADING_MAX = 40;

/** A word as compared: without accents, case, emphasis marks or a final colon or dash. */
export function normalizeWord(text: string): string {
  return text
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLowerCase()
    .replace(/[*_#`]/g, "")
    .replace(/[:.\-\u2013\u2014]+$/, "")
    .replace(/\s+/g, " ")
    .trim();
}

/** The section a heading line names, or null when the line is not a known heading. */
export function sectionOfLine(line: string): WordSection | null {
  const word = normalizeWord(line);
  if (word === "" || word.length > HEADING_MAX) return null;
  return SECTIONS.find((s) => s.headings.includes(word))?.id ?? null;
}

/** A list line without its numbering, bullets, emphasis and surrounding quotes. */
export function cleanWordLine(line: string): string {
  return line
    .replace(/^[\s\-\u2013\u2014\u2022*0-9.)\]]+/u, "")
    .replace(/[*_`]/g, "")
    .replace(/^[«"']\s*/u, "")
    .replace(/\s*[»"',;.]+$/u, "")
    .trim();
}

// A heading of the model's own that the table does not know: more than two letters, all capitals.
function isUnknownHeading(line: string): boolean {
  const letters = line.match(/\p{L}/gu) ?? [];
  return letters.length > 2 && letters.every((l) => /\p{Lu}/u.test(l));
}

/**
 * The words of an answer, in groups by section (only the non-empty ones, in section order).
 * Lines before any heading are synonyms. `originalWord`, the word being replaced, is left out,
 * and a word met twice is kept the first time only.
 */
export function parseWordList(text: string, originalWord = ""): WordGroup[] {
  const lists = new Map<WordSection, string[]>(SECTIONS.map((s) => [s.id, []]));
  let current: WordSection = "synonymes";
  const seen = new Set<string>();
  if (originalWord.trim() !== "") seen.add(normalizeWord(originalWord));

  for (const raw of text.split("\n")) {
    const line = raw.trim();
    if (line === "") continue;
    const section = sectionOfLine(line);
    if (section) {
      current = section;
      continue;
    }
    if (isUnknownHeading(line)) continue;
    const item = cleanWordLine(line);
    if (item === "") continue;
    if (item.split(/\s+/).length > (current === "images" ? MAX_IMAGE_WORDS : MAX_WORDS)) continue;
    const key = normalizeWord(item);
    if (key === "" || seen.has(key)) continue;
    // Seen even when its list is full, so it does not turn up again in a later section.
    seen.add(key);
    const list = lists.get(current)!;
    if (list.length < WORD_SECTION_MAX) list.push(item);
  }

  return SECTIONS.filter((s) => lists.get(s.id)!.length > 0).map((s) => ({
    registre: s.id,
    titre: s.titre,
    mots: lists.get(s.id)!,
  }));
}
