import { afterEach, describe, expect, it } from "vitest";
import type { Editor } from "@tiptap/core";
import type { Entity } from "../../data/records";
import { detectMentions, htmlToText } from "../../data/text";
import { savedText } from "./extensions";
import { makeEditor } from "./testing/testKit";

let editor: Editor;
afterEach(() => editor?.destroy());

const entity = (id: string, name: string) => ({ id, name }) as Entity;
const BIBLE = [entity("j", "Jean"), entity("m", "Marie Curie"), entity("p", "Paris"), entity("e", "Élise")];

// What a save reads from the editor must be what it read before: the counter's words (its
// text cut at each ordinary space), and a text in which the bible's names are found exactly
// as in the text of the HTML that the same save writes.
describe("the text a save reads from the editor", () => {
  it.each([
    ["an empty document", ""],
    ["paragraphs, a name ending one and a capital opening the next", "<p>Il vit Jean</p><p>Marie Curie arriva.</p>"],
    ["a hard break between a name and a word", "<p>Voici Jean<br>Paris au loin</p>"],
    ["headings, a quotation and lists", "<h2>Paris</h2><blockquote><p>Dit Élise</p></blockquote><ul><li><p>un</p></li><li><p>Jean deux</p></li></ul><ol><li><p>trois</p></li></ol>"],
    ["a scene break between two names", "<p>Jean</p><hr><p>Paris</p>"],
    ["a code block with its own line breaks", "<pre><code>Jean\nMarie\nCurie</code></pre><p>fin</p>"],
    ["empty paragraphs between names", "<p>Jean</p><p></p><p></p><p>Élise</p>"],
    ["guillemets, narrow and no-break spaces", "<p>«\u202FJean\u202F» \u2014\u00A0Oui, dit Marie\u00A0Curie.</p>"],
    ["marks inside a name and a word", "<p>Ma<em>rie</em> Cu<strong>rie</strong> et Pa<code>ris</code></p>"],
    ["a name glued to letters across a mark", "<p>Jean<em>ne</em> et Elise</p>"],
  ])("%s", (_name, html) => {
    editor = makeEditor(html);
    const { doc } = editor.state;
    const saved = savedText(editor);
    const spaced = doc.textBetween(0, doc.content.size, " ", " ");
    expect(saved.words).toBe(spaced.split(" ").filter((w) => w !== "").length);
    expect(saved.text).toBe(doc.textBetween(0, doc.content.size, "\n", (n) => (n.type.name === "hardBreak" ? "\n" : "")));
    expect(detectMentions(saved.text, BIBLE)).toEqual(detectMentions(htmlToText(editor.getHTML()), BIBLE));
  });
});
