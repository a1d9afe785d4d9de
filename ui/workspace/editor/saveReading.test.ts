import { afterEach, describe, expect, it } from "vitest";
import type { Editor } from "@tiptap/core";
import type { SavedText } from "./autosave";
import { savedText } from "./extensions";
import { readInSteps } from "./saveReading";
import { caretAtEnd, insertPlain, makeEditor } from "./testing/testKit";

let editor: Editor;
afterEach(() => editor?.destroy());

// Blocks of every kind the kit makes, with marks, links, breaks and the writer's spaces.
const BLOCKS = [
  "<h1>Partie <em>une</em></h1>",
  "<p>«\u202FOui\u202F», dit <strong>Jean</strong> &amp; <a href=\"https://exemple.fr\">Marie</a>.</p>",
  "<p>\u2014\u00A0Un<br>deux <s>trois</s> <u>quatre</u> <code>cinq</code></p>",
  "<blockquote><p>Citée &lt;ici&gt;</p></blockquote>",
  "<ul><li><p>un</p></li><li><p>deux</p><ol><li><p>trois</p></li></ol></li></ul>",
  "<pre><code>ligne 1\nligne 2</code></pre>",
  "<hr>",
  "<p></p>",
];

function drain(steps: Iterator<void, SavedText>): { text: SavedText; steps: number } {
  let count = 1;
  for (;;) {
    const next = steps.next();
    if (next.done) return { text: next.value, steps: count };
    count += 1;
  }
}

describe("the save's reading of a long text in steps", () => {
  it.each([1, 40, 300])("joins into exactly the whole HTML, with the same words and text (steps of %i)", (step) => {
    editor = makeEditor(BLOCKS.join("").repeat(6));
    const whole = { html: editor.getHTML(), ...savedText(editor) };
    const reading = readInSteps(editor, step)!;
    const { text, steps } = drain(reading);
    expect(text).toEqual(whole);
    expect(steps).toBeGreaterThan(1);
  });

  it("reads the text as it stood when it began, whatever is typed meanwhile", () => {
    editor = makeEditor(BLOCKS.join("").repeat(3));
    const before = { html: editor.getHTML(), ...savedText(editor) };
    const reading = readInSteps(editor, 40)!;
    reading.next();
    caretAtEnd(editor);
    insertPlain(editor, "ajouté");
    expect(drain(reading).text).toEqual(before);
    expect(editor.getHTML()).not.toBe(before.html);
  });

  it("leaves a text of one step to the plain reading", () => {
    editor = makeEditor("<p>Court.</p>");
    expect(readInSteps(editor)).toBeUndefined();
  });
});
