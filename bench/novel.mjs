// The fixture novel as the benchmarks take it: each "# " section of the Markdown form, with its
// title and its paragraphs (white space runs made single spaces).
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
