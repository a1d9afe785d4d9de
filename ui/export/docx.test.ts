import { strFromU8, unzipSync } from "fflate";
import { describe, expect, it } from "vitest";
import { buildDocx, cm } from "./docx";
import { project, sampleManuscript, treeNode } from "./testing/manuscripts";

type Parts = Record<string, Document>;

async function parts(bytes: Promise<Uint8Array>): Promise<Parts> {
  const out: Parts = {};
  for (const [name, data] of Object.entries(unzipSync(await bytes))) {
    if (!/\.(xml|rels)$/.test(name)) continue;
    const doc = new DOMParser().parseFromString(strFromU8(data), "application/xml");
    expect(doc.getElementsByTagName("parsererror"), name).toHaveLength(0);
    out[name] = doc;
  }
  return out;
}

const all = (node: Document | Element, tag: string) => Array.from(node.getElementsByTagName(tag));
const one = (node: Document | Element, tag: string) => {
  const found = all(node, tag);
  expect(found, tag).toHaveLength(1);
  return found[0]!;
};
const attr = (node: Element, name: string) => node.getAttribute(name);
/** The w: attributes of an element, as an object. */
const attrs = (node: Element) => Object.fromEntries(Array.from(node.attributes).map((a) => [a.name, a.value]));

/** The paragraph as a test reads it: style, alignment, spacing, indentation, page break, its runs. */
function paragraph(p: Element) {
  const props = p.getElementsByTagName("w:pPr")[0];
  const get = (tag: string) => (props ? props.getElementsByTagName(tag)[0] : undefined);
  const style = get("w:pStyle");
  const spacing = get("w:spacing");
  const ind = get("w:ind");
  return {
    style: style ? attr(style, "w:val") : null,
    align: get("w:jc") ? attr(get("w:jc")!, "w:val") : null,
    spacing: spacing ? attrs(spacing) : null,
    indent: ind ? attrs(ind) : null,
    pageBreak: !!get("w:pageBreakBefore"),
    runs: all(p, "w:r").map((r) => ({
      text: all(r, "w:t").map((t) => t.textContent).join(""),
      bold: all(r, "w:b").length > 0,
      italic: all(r, "w:i").length > 0,
      break: all(r, "w:br").length > 0,
    })),
  };
}

describe("buildDocx", () => {
  it("lays one A4 section out with 2.5 cm margins, a title page without header, and no footer", async () => {
    const { project: p, tree } = sampleManuscript();
    const doc = await parts(buildDocx(p, tree));
    const section = one(doc["word/document.xml"]!, "w:sectPr");
    expect(attrs(one(section, "w:pgSz"))).toEqual({ "w:w": "11906", "w:h": "16838", "w:orient": "portrait" });
    expect(attrs(one(section, "w:pgMar"))).toEqual({
      "w:top": "1418",
      "w:right": "1418",
      "w:bottom": "1418",
      "w:left": "1418",
      "w:header": "708",
      "w:footer": "708",
      "w:gutter": "0",
    });
    one(section, "w:titlePg");
    expect(all(section, "w:footerReference")).toEqual([]);
    expect(Object.keys(doc).filter((n) => n.includes("footer"))).toEqual([]);

    const rels = Object.fromEntries(
      all(doc["word/_rels/document.xml.rels"]!, "Relationship").map((r) => [attr(r, "Id"), attr(r, "Target")]),
    );
    const header = (type: string) => {
      const ref = all(section, "w:headerReference").find((h) => attr(h, "w:type") === type)!;
      return doc[`word/${rels[attr(ref, "r:id")!]}`]!;
    };
    expect(all(section, "w:headerReference").map((h) => attr(h, "w:type")).sort()).toEqual(["default", "first"]);
    expect(all(header("first"), "w:p").map(paragraph)).toEqual([
      { style: null, align: null, spacing: null, indent: null, pageBreak: false, runs: [] },
    ]);

    // From page 2: "author — title — " then the page number, right-aligned, all at 10 pt.
    const running = one(header("default"), "w:p");
    expect(paragraph(running).align).toBe("right");
    const runs = all(running, "w:r");
    expect(runs[0]!.textContent).toBe("Jeanne d'Arc — L'Été — ");
    expect(runs.slice(1).map((r) => (r.getElementsByTagName("w:fldChar")[0] ? attr(r.getElementsByTagName("w:fldChar")[0]!, "w:fldCharType") : r.textContent))).toEqual(
      ["begin", "PAGE", "separate", "end"],
    );
    for (const r of runs) expect(attr(one(r, "w:sz"), "w:val")).toBe("20");
  });

  it("defines Title and Heading 1 to 3 once each: Times New Roman, bold, black, single-spaced; text defaults in French at 12 pt", async () => {
    const { project: p, tree } = sampleManuscript();
    const styles = (await parts(buildDocx(p, tree)))["word/styles.xml"]!;
    const defaults = one(styles, "w:rPrDefault");
    expect(attr(one(defaults, "w:rFonts"), "w:ascii")).toBe("Times New Roman");
    expect(attr(one(defaults, "w:sz"), "w:val")).toBe("24");
    expect(attr(one(defaults, "w:lang"), "w:val")).toBe("fr-FR");
    const byId = (id: string) => all(styles, "w:style").filter((s) => attr(s, "w:styleId") === id);
    for (const [id, name, size] of [
      ["Title", "Title", "40"],
      ["Heading1", "Heading 1", "32"],
      ["Heading2", "Heading 2", "28"],
      ["Heading3", "Heading 3", "24"],
    ] as const) {
      const found = byId(id);
      expect(found, id).toHaveLength(1);
      const style = found[0]!;
      expect(attr(one(style, "w:name"), "w:val")).toBe(name);
      expect(attr(one(style, "w:basedOn"), "w:val")).toBe("Normal");
      expect(attr(one(style, "w:next"), "w:val")).toBe("Normal");
      one(style, "w:qFormat");
      expect(attr(one(style, "w:rFonts"), "w:ascii")).toBe("Times New Roman");
      one(style, "w:b");
      expect(attr(one(style, "w:color"), "w:val")).toBe("000000");
      expect(attr(one(style, "w:sz"), "w:val")).toBe(size);
      expect(attrs(one(style, "w:spacing"))).toEqual({ "w:line": "240" });
    }
  });

  it("names the author as creator and last editor, else ardel", async () => {
    const core = async (author: string | null) => {
      const props = (await parts(buildDocx(project("L'Été", author), [])))["docProps/core.xml"]!;
      return ["dc:title", "dc:creator", "cp:lastModifiedBy"].map((t) => one(props, t).textContent);
    };
    expect(await core("Jeanne d'Arc")).toEqual(["L'Été", "Jeanne d'Arc", "Jeanne d'Arc"]);
    expect(await core(null)).toEqual(["L'Été", "ardel", "ardel"]);
  });

  it("writes the title page, then each node: top-level headings on a new page, the text double-spaced and indented", async () => {
    const { project: p, tree } = sampleManuscript();
    tree[0]!.children[1]!.content = "<p> </p><p></p><p>x</p>";
    const body = one((await parts(buildDocx(p, tree)))["word/document.xml"]!, "w:body");
    const text = (t: string, style: Partial<{ bold: boolean; italic: boolean }> = {}) => ({
      text: t,
      bold: false,
      italic: false,
      break: false,
      ...style,
    });
    const para = (given: Partial<ReturnType<typeof paragraph>>) => ({
      style: null,
      align: null,
      spacing: null,
      indent: null,
      pageBreak: false,
      runs: [],
      ...given,
    });
    const textPara = (runs: ReturnType<typeof text>[], indent: "firstLine" | "left", style: string | null = null) =>
      para({ style, spacing: { "w:line": "480" }, indent: { [`w:${indent}`]: "709" }, runs });
    expect(all(body, "w:p").map(paragraph)).toEqual([
      para({ style: "Title", align: "center", spacing: { "w:before": "3402", "w:after": "480" }, runs: [text("L'Été")] }),
      para({ align: "center", spacing: { "w:after": "480" }, runs: [text("Jeanne d'Arc")] }),
      para({ style: "Heading1", pageBreak: true, spacing: { "w:before": "1134", "w:after": "480" }, runs: [text("Première partie")] }),
      para({ style: "Heading2", spacing: { "w:before": "480", "w:after": "480" }, runs: [text("Un")] }),
      textPara([text("Il "), text("dit", { bold: true }), text(" "), text("non", { italic: true }), text(".")], "firstLine"),
      para({ align: "center", spacing: { "w:before": "240", "w:after": "240" }, runs: [text("*")] }),
      textPara([text("Citation")], "left"),
      textPara([text("Deux")], "left"),
      textPara([text("Sous-titre")], "left", "Heading2"),
      textPara([text("Petit")], "left", "Heading3"),
      textPara([text("fort", { bold: true, italic: true })], "firstLine"),
      para({ style: "Heading2", spacing: { "w:before": "480", "w:after": "480" }, runs: [text("Deux")] }),
      textPara([text(" ")], "firstLine"),
      textPara([text("x")], "firstLine"),
    ]);
  });

  it("without an author: no author paragraph, and the header reads the title, a dash and the page", async () => {
    const doc = await parts(buildDocx(project("Roman"), [treeNode("Un", "<p>a</p>")]));
    const body = all(one(doc["word/document.xml"]!, "w:body"), "w:p").map(paragraph);
    expect(body.map((p) => p.runs.map((r) => r.text).join(""))).toEqual(["Roman", "Un", "a"]);
    const headers = Object.entries(doc).filter(([n]) => /^word\/header\d+\.xml$/.test(n));
    expect(headers.map(([, h]) => all(h, "w:t").map((t) => t.textContent).join(""))).toContain("Roman — ");
  });

  it("keeps a hard line break and spaces, and drops the characters XML forbids", async () => {
    const bytes = await buildDocx(project("Titre\u000C"), [treeNode("Un\u0001", "<p>vers  un<br>vers\u000Cdeux</p>")]);
    const xml = strFromU8(unzipSync(bytes)["word/document.xml"]!);
    expect(xml).not.toMatch(/[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]/);
    const body = one((await parts(Promise.resolve(bytes)))["word/document.xml"]!, "w:body");
    expect(all(body, "w:p").map(paragraph).map((p) => p.runs)).toEqual([
      [{ text: "Titre", bold: false, italic: false, break: false }],
      [{ text: "Un", bold: false, italic: false, break: false }],
      [
        { text: "vers  un", bold: false, italic: false, break: false },
        { text: "", bold: false, italic: false, break: true },
        { text: "versdeux", bold: false, italic: false, break: false },
      ],
    ]);
  });

  it("converts centimetres to whole twips, halves up", () => {
    expect([cm(2), cm(1.25), cm(2.5), cm(6)]).toEqual([1134, 709, 1418, 3402]);
  });
});
