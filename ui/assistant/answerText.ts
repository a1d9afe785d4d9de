// Every answer written into the manuscript goes through here: the model is told to write
// plain prose, a paragraph a line, yet it sometimes frames its text in Markdown or opens with
// "Voici … :". This keeps the text's lines, and makes them the only HTML that reaches the
// editor: each line escaped, so nothing the model writes is ever read as markup.

/**
 * Whether a text holds anything but white space. Cheap on a long answer that streams in: it
 * stops at the first character that counts, where trimming would copy the whole text.
 */
export function hasText(text: string): boolean {
  return /\S/.test(text);
}

/** Shown after an answer while it streams in. */
export const CARET = "\u258d";

// Markdown's heading and quotation marks at a line's start.
const HEADING = /^ {0,3}#{1,6}\s*/;
const QUOTE = /^ {0,3}>\s?/;
const BOLD_STARS = /\*\*(.+?)\*\*/g;
const BOLD_UNDERSCORES = /__(.+?)__/g;
// Single marks hug their text: "a * b * c" is a multiplication, not emphasis.
const EMPHASIS_STAR = /(?<!\*)\*(?!\s)(.+?)(?<!\s)\*(?!\*)/g;
// ... and an underscore inside a word ("mot_composé") is not one either.
const EMPHASIS_UNDERSCORE = /(?<![\p{L}_])_(?!\s)(.+?)(?<!\s)_(?![\p{L}_])/gu;

const FENCE = /^\s*(```|~~~)/;
const RULE = /^\s*(-{3,}|\*{3,}|_{3,})\s*$/;
// "Voici ma proposition :", "Bien sûr, la voici :" ... alone on the first line.
const INTRODUCTION = /^(voici|voilà|bien s[uû]r|certainement|avec plaisir|d['\u2019]accord)(?![\p{L}\p{N}_])[^:]{0,70}:\s*$/iu;

/** A line without Markdown's heading, quotation and emphasis marks, trimmed. */
export function stripMarkdown(line: string): string {
  return line
    .replace(HEADING, "")
    .replace(QUOTE, "")
    .replace(BOLD_STARS, "$1")
    .replace(BOLD_UNDERSCORES, "$1")
    .replace(EMPHASIS_STAR, "$1")
    .replace(EMPHASIS_UNDERSCORE, "$1")
    .trim();
}

/**
 * The text lines of an answer: no code fences or horizontal rules, no Markdown marks, no empty
 * lines, and no first line that only introduces the rest.
 */
export function cleanAnswerLines(answer: string): string[] {
  const lines = answer
    .replace(/\r\n?/g, "\n")
    .split("\n")
    .filter((line) => !FENCE.test(line) && !RULE.test(line))
    .map(stripMarkdown)
    .filter((line) => line !== "");
  // A lone line is the answer, whatever it looks like.
  if (lines.length > 1 && INTRODUCTION.test(lines[0]!)) lines.shift();
  return lines;
}

/** Text made safe to put in HTML as text; quotes stay, since it never goes into an attribute. */
export function escapeText(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

/**
 * The HTML that an answer puts in the manuscript: nothing for an answer without text; one line
 * as bare text (it joins the paragraph it lands in); several lines as one paragraph each.
 */
export function answerToHtml(answer: string): string {
  const lines = cleanAnswerLines(answer);
  if (lines.length === 0) return "";
  if (lines.length === 1) return escapeText(lines[0]!);
  return lines.map((line) => `<p>${escapeText(line)}</p>`).join("");
}
