import { describe, expect, it } from "vitest";
import { defaultChapterTitle, splitDocxChapters, splitTextChapters } from "./splitChapters";

const long = (start: string, chars: number) => start + " " + "x".repeat(chars - start.length - 1);

describe("splitTextChapters", () => {
  it.each<[string, string, Array<[string, string]>]>([
    [
      "Markdown headings of level 1 and 2, less their hashes",
      "# Un\nTexte un.\n\n##   Deux\nTexte deux.",
      [
        ["Un", "<p>Texte un.</p>"],
        ["Deux", "<p>Texte deux.</p>"],
      ],
    ],
    [
      "the four words start chapters, a number written in letters included",
      "Chapitre 12 – La fuite\na\nchapitre douze\nb\nPARTIE II\nc\nPart of me\nd",
      [
        ["Chapitre 12 – La fuite", "<p>a</p>"],
        ["chapitre douze", "<p>b</p>"],
        ["PARTIE II", "<p>c</p>"],
        ["Part of me", "<p>d</p>"],
      ],
    ],
    [
      "text before the first heading goes into a chapter named after the file",
      "Avant.\n# Un\nAprès.",
      [
        ["brouillon", "<p>Avant.</p>"],
        ["Un", "<p>Après.</p>"],
      ],
    ],
    [
      "four hashes, a hash against the title and words inside other words are text",
      "#### Quatre\n#Collé\nChapitres\nPartisan",
      [["brouillon", "<p>#### Quatre #Collé Chapitres Partisan</p>"]],
    ],
    [
      "a heading-like line of 90 characters is text, one of 89 a heading",
      `${long("Chapitre 1", 90)}\n${long("Chapitre 2", 89)}`,
      [
        ["brouillon", `<p>${long("Chapitre 1", 90)}</p>`],
        [long("Chapitre 2", 89), ""],
      ],
    ],
    [
      "hard-wrapped lines join into one paragraph, a blank line starts another",
      "# Un\n  Ligne une\nligne deux  \n\n\nautre\r\nsuite\rfin\r\n\r\nder",
      [["Un", "<p>Ligne une ligne deux</p><p>autre suite fin</p><p>der</p>"]],
    ],
    [
      "less-than signs and ampersands are escaped, other marks stay as typed",
      "# Un\na < b & c > d *gras* « l'été »",
      [["Un", "<p>a &lt; b &amp; c &gt; d *gras* « l'été »</p>"]],
    ],
    ["a heading with nothing under it is an empty chapter", "# Seul", [["Seul", ""]]],
    ["a file with no heading is one chapter", "un\ndeux", [["brouillon", "<p>un deux</p>"]]],
    ["an empty file is one empty chapter", "", [["brouillon", ""]]],
    ["blank lines alone are one empty chapter", "\n  \n\r\n", [["brouillon", ""]]],
  ])("%s", (_, text, chapters) => {
    expect(splitTextChapters(text, "brouillon").map((c) => [c.title, c.html])).toEqual(chapters);
  });
});

describe("splitDocxChapters", () => {
  it.each<[string, string, Array<[string, string]>]>([
    [
      "headings of level 1 to 3 start chapters, level 4 is a paragraph",
      "<h1>Un</h1><p>a</p><h2>Deux</h2><h3>Trois</h3><h4>Note</h4><p>b</p>",
      [
        ["Un", "<p>a</p>"],
        ["Deux", ""],
        ["Trois", "<p>Note</p><p>b</p>"],
      ],
    ],
    [
      "paragraphs read as chapter headings by the word and a number",
      "<p>Partie II</p><p>a</p><p>Chapter One</p><p>Chapitre premier</p><p>Chapitre première</p><p> chapitre dix</p><p>Chapitre 12 – La fuite</p><p>b</p>",
      [
        ["Partie II", "<p>a</p>"],
        ["Chapter One", ""],
        ["Chapitre premier", ""],
        ["Chapitre première", ""],
        ["chapitre dix", ""],
        ["Chapitre 12 – La fuite", "<p>b</p>"],
      ],
    ],
    [
      "a number written in letters, a word alone or a long line is text",
      `<p>Chapitre douze : la fuite</p><p>Chapitre</p><p>${long("Chapitre 3", 90)}</p><h1>Un</h1>`,
      [
        ["brouillon", `<p>Chapitre douze : la fuite</p><p>Chapitre</p><p>${long("Chapitre 3", 90)}</p>`],
        ["Un", ""],
      ],
    ],
    [
      "empty paragraphs, pictures and empty headings are skipped, rules kept",
      '<p></p><h1>  </h1><p><img src=""></p><h1>Un</h1><p>a</p><hr><p> </p><p>b</p>',
      [["Un", "<p>a</p><hr><p>b</p>"]],
    ],
    [
      "styles, quotes, lists and tables are brought down to what the editor knows",
      '<h1>Un</h1><p>Elle <strong>courait</strong>. <a href="#x">lien</a></p><blockquote><p>cité</p></blockquote><ol><li>pain</li><li>sel</li></ol><table><tr><td>a</td><td>b</td></tr></table><p>vers un<br>vers deux</p>',
      [
        [
          "Un",
          "<p>Elle <strong>courait</strong>. lien</p><blockquote><p>cité</p></blockquote><p>pain\nsel</p><p>a\nb</p><p>vers un\nvers deux</p>",
        ],
      ],
    ],
    ["a document without text is one empty chapter", "<p></p><p><img></p>", [["brouillon", ""]]],
  ])("%s", (_, html, chapters) => {
    expect(splitDocxChapters(html, "brouillon").map((c) => [c.title, c.html])).toEqual(chapters);
  });
});

describe("defaultChapterTitle", () => {
  it.each([
    ["brouillon.md", "brouillon"],
    ["mon-roman.v2.docx", "mon-roman.v2"],
    ["sans extension", "sans extension"],
    [".docx", "Texte importé"],
    ["", "Texte importé"],
  ])("%j gives %j", (name, title) => {
    expect(defaultChapterTitle(name)).toBe(title);
  });
});
