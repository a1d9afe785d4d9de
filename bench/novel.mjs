// The fixture novel as the benchmarks take it: each "# " section of the Markdown form, with its
// title and its paragraphs (white space runs made single spaces); and the people, places and
// things that it names, as a story bible would list them.
import { readFileSync } from "node:fs";

export function novelSections(file) {
  return readFileSync(file, "utf8")
    .split(/^# /m)
    .slice(1)
    .map((section) => {
      const [title, ...rest] = section.split("\n");
      const paragraphs = rest
        .join("\n")
        .split(/\n\s*\n/)
        .map((p) => p.replace(/\s+/g, " ").trim())
        .filter(Boolean);
      return { title: title.trim(), paragraphs };
    });
}

/** Each chapter as HTML paragraphs, with its word count, its text and its last paragraph. */
export function novelChapters(file) {
  const escape = (t) => t.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
  return novelSections(file).map(({ title, paragraphs }) => ({
    title,
    html: paragraphs.map((p) => `<p>${escape(p)}</p>`).join(""),
    words: paragraphs.reduce((n, p) => n + p.split(" ").length, 0),
    text: paragraphs.join("\n"),
    last: paragraphs.at(-1),
  }));
}

/** The middle value (the mean of the two middle ones for an even count). */
export function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

/** The novel's people, places and things, as [kind, name], most of them named in it. */
export const NOVEL_ENTRIES = [
  ["character", "Briant"], ["character", "Gordon"], ["character", "Doniphan"], ["character", "Moko"],
  ["character", "Service"], ["character", "Jacques"], ["character", "Wilcox"], ["character", "Cross"],
  ["character", "Baxter"], ["character", "Webb"], ["character", "Garnett"], ["character", "Iverson"],
  ["character", "Jenkins"], ["character", "Dole"], ["character", "Costar"], ["character", "Kate"],
  ["character", "Evans"], ["character", "Walston"], ["character", "Forbes"], ["character", "Pike"],
  ["character", "Rock"], ["character", "Henley"], ["character", "Cope"], ["character", "Brandt"],
  ["character", "Book"], ["character", "François Baudoin"], ["object", "Sloughi"], ["character", "Phann"],
  ["place", "French-den"], ["place", "Auckland"], ["place", "Family-lake"], ["place", "Deception-bay"],
  ["place", "Sport-terrace"], ["place", "Stop-river"], ["place", "Severn-shore"], ["place", "Île Chairman"],
  ["place", "Auckland-hill"], ["place", "Bear-rock"], ["object", "Severn"], ["faction", "Pension Chairman"],
];
