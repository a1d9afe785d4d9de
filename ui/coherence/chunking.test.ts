import { describe, expect, it } from "vitest";
import { changeHash, chunkChapter, countWords } from "./chunking";

/** A paragraph of `n` words, each `word`. */
const words = (n: number, word = "mot") => Array.from({ length: n }, () => word).join(" ");
const html = (...paragraphs: string[]) => paragraphs.map((p) => `<p>${p}</p>`).join("");

describe("chunkChapter", () => {
  const p100 = [words(100, "un"), words(100, "deux"), words(100, "trois")];
  const long = words(400, "long"); // 1,999 characters
  const wide = `${words(50, "x".repeat(25))}`; // 50 words, 1,299 characters
  const cases: Array<{ name: string; html: string; chunks: string[] }> = [
    { name: "three paragraphs of 100 words", html: html(...p100), chunks: [`${p100[0]}\n\n${p100[1]}`, p100[2]] },
    { name: "149 + 1 words make one passage of 150", html: html(words(149), "fin"), chunks: [`${words(149)}\n\nfin`] },
    { name: "149 + 92 words: 241 is past the bound", html: html(words(149), words(92, "b")), chunks: [words(149), words(92, "b")] },
    { name: "100 + 140 words: 240 is not past the bound", html: html(words(100), words(140, "b")), chunks: [`${words(100)}\n\n${words(140, "b")}`] },
    {
      name: "twenty paragraphs of 10 words: fifteen, then five",
      html: html(...Array.from({ length: 20 }, (_, i) => words(10, `p${i}`))),
      chunks: [
        Array.from({ length: 15 }, (_, i) => words(10, `p${i}`)).join("\n\n"),
        Array.from({ length: 5 }, (_, i) => words(10, `p${i + 15}`)).join("\n\n"),
      ],
    },
    { name: "one paragraph of 400 words is cut at 1,200 characters", html: html(long), chunks: [long.slice(0, 1200)] },
    {
      name: "1,300 characters in 50 words, then 10 words",
      html: html(wide, words(10, "court")),
      chunks: [wide.slice(0, 1200), words(10, "court")],
    },
    {
      name: "paragraphs past 1,200 characters together close before the next",
      html: html("a".repeat(700), "b".repeat(600), "c"),
      chunks: [`${"a".repeat(700)}\n\n${"b".repeat(600)}`.slice(0, 1200), "c"],
    },
    {
      name: "headings, scene breaks and empty paragraphs leave no trace",
      html: "<h1>Titre</h1><p>Un.</p><p>  </p><hr><h2>Sous-titre</h2><p></p><p>Deux.</p>",
      chunks: ["Un.\n\nDeux."],
    },
    { name: "a chapter of headings only", html: "<h1>Un</h1><h2>Deux</h2><hr>", chunks: [] },
    { name: "an empty chapter", html: "", chunks: [] },
    {
      name: "quotes count as paragraphs; runs join; a hard break stays a line feed",
      html: "<p>  Il <strong>dit</strong> <em>non</em>.<br>Puis partit.  </p><blockquote><p>Cité.</p></blockquote>",
      chunks: ["Il dit non.\nPuis partit.\n\nCité."],
    },
    {
      name: "a surrogate pair at the cut is left out whole",
      html: html(`${"a".repeat(1199)}\u{1F600}b`),
      chunks: ["a".repeat(1199)],
    },
    {
      name: "a surrogate pair just before the cut is kept",
      html: html(`${"a".repeat(1198)}\u{1F600}b`),
      chunks: [`${"a".repeat(1198)}\u{1F600}`],
    },
  ];
  it.each(cases)("$name", ({ html, chunks }) => {
    expect(chunkChapter(html)).toEqual(chunks.map((text, position) => ({ position, text })));
  });

  it("never leaves half of a surrogate pair at the end of a passage", () => {
    for (let pad = 1190; pad < 1202; pad++) {
      for (const { text } of chunkChapter(html("a".repeat(pad) + "\u{1F600}".repeat(10)))) {
        expect(text.length).toBeLessThanOrEqual(1200);
        expect(text).not.toMatch(/[\uD800-\uDBFF]$/);
      }
    }
  });
});

describe("countWords", () => {
  it.each([
    ["l'homme", 1],
    ["c’est-à-dire", 1],
    ["12 ans", 2],
    ["Il a dit — non.", 4],
    ["« Oui » , dit-elle", 2],
    ["'", 1],
    ["   \n\t ", 0],
    ["", 0],
    ["Zoë et Ἀθῆναι, 3e", 4],
    ["\u{1F600} et", 1],
  ])("%j has %i", (text, n) => {
    expect(countWords(text)).toBe(n);
  });
});

/** FNV-1a 32 over UTF-16 units with exact integer arithmetic, as a reference. */
function referenceHash(text: string): string {
  let h = 0x811c9dc5n;
  for (let i = 0; i < text.length; i++) {
    h ^= BigInt(text.charCodeAt(i));
    h = (h * 16777619n) % 2n ** 32n;
  }
  return `${h.toString(16).padStart(8, "0")}:${text.length}`;
}

describe("changeHash", () => {
  it.each([
    ["", "811c9dc5:0"],
    ["abc", "1a47e90b:3"],
  ])("of %j is %s", (text, hash) => {
    expect(changeHash(text)).toBe(hash);
  });

  it.each([
    ["a long text (products past 2^53)", "Il pleuvait sur la lagune depuis l'aube. ".repeat(50)],
    ["a typographic apostrophe as one unit", "c’est l’été"],
    ["a character outside the basic plane as two units", "la mer \u{1F30A}"],
  ])("agrees with exact arithmetic on %s", (_name, text) => {
    expect(changeHash(text)).toBe(referenceHash(text));
  });

  it("tells apart texts that differ by one character and counts units", () => {
    expect(changeHash("les yeux verts")).not.toBe(changeHash("les yeux vert."));
    expect(changeHash("\u{1F30A}")).toMatch(/:2$/);
  });
});
