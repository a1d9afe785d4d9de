import { describe, expect, it } from "vitest";
import { freshNode, type TreeNode } from "../data/records";
import { blocksToHtml, buildText, escapeHtml, flattenTree, parseBlocks, runsText, type Block } from "./blocks";

const plain = (text: string) => ({ text, bold: false, italic: false });
const bold = (text: string) => ({ text, bold: true, italic: false });
const italic = (text: string) => ({ text, bold: false, italic: true });

describe("parseBlocks", () => {
  it.each<[string, string, Block[]]>([
    [
      "styled runs in document order",
      "<p>Il <strong>dit</strong> <em>non</em>.</p>",
      [{ kind: "p", runs: [plain("Il "), bold("dit"), plain(" "), italic("non"), plain(".")] }],
    ],
    [
      "bold and italic accumulate",
      "<p><strong><em>vite</em></strong> <b>b</b><i>i</i></p>",
      [{ kind: "p", runs: [{ text: "vite", bold: true, italic: true }, plain(" "), bold("b"), italic("i")] }],
    ],
    [
      "one quote per paragraph of a block quote, text directly inside it ignored",
      "<blockquote>perdu<p>un</p><p>deux</p></blockquote><blockquote>seul</blockquote>",
      [
        { kind: "quote", runs: [plain("un")] },
        { kind: "quote", runs: [plain("deux")] },
      ],
    ],
    [
      "h1 stays, h2 and h3 become minor headings, h4 to h6 paragraphs",
      "<h1>A</h1><h2>B</h2><h3>C</h3><h4>D</h4><h6>E</h6>",
      [
        { kind: "h1", runs: [plain("A")] },
        { kind: "h2", runs: [plain("B")] },
        { kind: "h2", runs: [plain("C")] },
        { kind: "p", runs: [plain("D")] },
        { kind: "p", runs: [plain("E")] },
      ],
    ],
    [
      "empty paragraph and empty heading, a rule, text and comments directly in the body",
      "loose<p></p><!-- note --><h1></h1><hr>",
      [{ kind: "p", runs: [] }, { kind: "h1", runs: [] }, { kind: "hr" }],
    ],
    [
      "white space alone is a run",
      "<p><em>a</em> <em>b</em></p>",
      [{ kind: "p", runs: [italic("a"), plain(" "), italic("b")] }],
    ],
    [
      "a hard break keeps the lines apart",
      "<p>vers un<br>vers <em>deux<br></em>fin</p>",
      [{ kind: "p", runs: [plain("vers un"), plain("\n"), plain("vers "), italic("deux"), italic("\n"), plain("fin")] }],
    ],
    [
      "a list is one paragraph whose items stay apart",
      "<ul><li><p>pain</p></li><li><p>sel</p></li></ul>",
      [{ kind: "p", runs: [plain("pain"), plain("\n"), plain("sel")] }],
    ],
    [
      "a nested block after text starts a new line, once",
      "<div>avant<div><p>dedans</p></div>\n<p>après</p></div>",
      [{ kind: "p", runs: [plain("avant"), plain("\n"), plain("dedans"), plain("\n"), plain("après")] }],
    ],
    [
      "a table's cells stay apart",
      "<table><tr><td>a</td><td>b</td></tr></table>",
      [{ kind: "p", runs: [plain("a"), plain("\n"), plain("b")] }],
    ],
  ])("%s", (_, html, blocks) => {
    expect(parseBlocks(html)).toEqual(blocks);
  });
});

describe("blocksToHtml", () => {
  it.each<[string, string, string]>([
    ["writes em outside strong", "<p><em><strong>x</strong></em><strong><em>y</em></strong></p>", "<p><em><strong>x</strong></em><em><strong>y</strong></em></p>"],
    ["one block quote per quoted paragraph", "<blockquote><p>un</p><p>deux</p></blockquote>", "<blockquote><p>un</p></blockquote><blockquote><p>deux</p></blockquote>"],
    ["drops blank paragraphs, keeps empty headings and quotes", "<p></p><p>  </p><h1></h1><blockquote><p></p></blockquote><h3>t</h3>", "<h1></h1><blockquote><p></p></blockquote><h2>t</h2>"],
    ["escapes the text", "<p>a &lt; b &amp; c \"d\" l'e &gt;</p>", "<p>a &lt; b &amp; c &quot;d&quot; l'e &gt;</p>"],
    ["writes scene breaks", "<p>a</p><hr><p>b</p>", "<p>a</p><hr><p>b</p>"],
    ["keeps a list's items apart", "<ol><li>un</li><li>deux</li></ol>", "<p>un\ndeux</p>"],
    ["brings other elements down to paragraphs of their text", "<pre>code</pre><h5><a href=\"x\">lien</a></h5>", "<p>code</p><p>lien</p>"],
  ])("%s", (_, html, out) => {
    expect(blocksToHtml(parseBlocks(html))).toBe(out);
  });

  it("gives back the editor's own HTML unchanged", () => {
    const html =
      "<h1>Un</h1><p>Il <strong>dit</strong> <em>non</em>.</p><hr><blockquote><p>cité</p></blockquote><h2>Deux</h2><p>fin</p>";
    expect(blocksToHtml(parseBlocks(html))).toBe(html);
  });
});

describe("text helpers", () => {
  it("escapeHtml leaves the apostrophe", () => {
    expect(escapeHtml(`<a href="x">l'été & co</a>`)).toBe("&lt;a href=&quot;x&quot;&gt;l'été &amp; co&lt;/a&gt;");
  });

  it("runsText joins with nothing between", () => {
    expect(runsText([plain("Il "), bold("dit"), plain("\n"), italic("non")])).toBe("Il dit\nnon");
  });
});

let ids = 0;
function node(title: string, content = "", children: TreeNode[] = [], kind: TreeNode["kind"] = "chapter"): TreeNode {
  ids++;
  const given = { projectId: "p", parentId: null, kind, title, position: ids };
  return { ...freshNode(`n${ids}`, given, ""), content, children };
}

describe("flattenTree", () => {
  it("lists parts, chapters and scenes, parent first, with their depth", () => {
    const tree = [
      node("Partie 1", "", [node("Chapitre 1", "", [node("Scène 1"), node("Scène 2")]), node("Chapitre 2")], "part"),
      node("Épilogue"),
    ];
    expect(flattenTree(tree).map((e) => [e.node.title, e.depth])).toEqual([
      ["Partie 1", 0],
      ["Chapitre 1", 1],
      ["Scène 1", 2],
      ["Scène 2", 2],
      ["Chapitre 2", 1],
      ["Épilogue", 0],
    ]);
    expect(flattenTree(tree[0]!.children, 3).map((e) => e.depth)).toEqual([3, 4, 4, 3]);
  });
});

describe("buildText", () => {
  it("writes the title, each node in capitals and its paragraphs, blank lines between", () => {
    expect(buildText({ title: "Roman" }, [node("Un", "<p>a</p><p>b</p>")])).toBe("Roman\n\nUN\n\na\n\nb\n\n");
  });

  it("shows scene breaks, drops empty blocks, trims and keeps broken lines apart", () => {
    const tree = [
      node("Partie ß", "", [node("l'été", "<h1></h1><p>  avant </p><hr><p></p><p>vers un<br>vers deux</p><blockquote><p>cité</p></blockquote>")], "part"),
    ];
    expect(buildText({ title: "Roman" }, tree)).toBe(
      "Roman\n\nPARTIE SS\n\n\nL'ÉTÉ\n\navant\n\n*\n\nvers un\nvers deux\n\ncité\n\n",
    );
  });

  it("of a manuscript without nodes is its title and a blank line", () => {
    expect(buildText({ title: "Vide" }, [])).toBe("Vide\n");
  });
});
