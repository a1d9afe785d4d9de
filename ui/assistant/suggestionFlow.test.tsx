// The selection gestures from the bubble to the text, over a real editor and the real
// assistant store, with an engine whose streams the test writes piece by piece: an answer goes
// where the passage has gone since it was asked for, or nowhere when the passage is no longer
// what it was; and the panel shows, and lets the writer apply, only the latest answer asked
// for, once that answer has ended.
import type { Editor } from "@tiptap/core";
import { TextSelection } from "@tiptap/pm/state";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ENGINE_TOKEN } from "../shell/events";
import { useFakeShell, type FakeShell } from "../shell/testing/fakeShell";
import { useEditors, typeText } from "../workspace/editor/testing/testKit";
import { act, buttonNamed, render, type Rendered } from "../widgets/testing/testRender";
import type * as StoreModule from "./assistantStore";
import type * as BubbleModule from "./SelectionBubble";
import type * as PanelModule from "./SuggestionPanel";
import type * as ManuscriptModule from "../data/stores/manuscriptStore";
import type * as ViewModule from "../data/stores/viewStore";
import type * as CurrentEditorModule from "../widgets/currentEditor";
import type { Request } from "./engineClient";
import { PASSAGE_CHANGED } from "./insertAnswer";
import { fakeEngine, model, type StreamAnswer } from "./testing/fakeEngine";

const shell = useFakeShell();
const editorOf = useEditors();

// The stores subscribe to the engine once per page life: each test loads the page's modules afresh.
let assistant: typeof StoreModule;
let bubble: typeof BubbleModule;
let panel: typeof PanelModule;
let manuscript: typeof ManuscriptModule;
let view: typeof ViewModule;
let current: typeof CurrentEditorModule;
beforeEach(async () => {
  vi.resetModules();
  assistant = await import("./assistantStore");
  bubble = await import("./SelectionBubble");
  panel = await import("./SuggestionPanel");
  manuscript = await import("../data/stores/manuscriptStore");
  view = await import("../data/stores/viewStore");
  current = await import("../widgets/currentEditor");
});

let shown: Rendered | null = null;
afterEach(() => {
  shown?.unmount();
  shown = null;
  current.setCurrentEditor(null);
});

interface Saved {
  nodeId: string;
  html: string;
}

/** One stream the test writes: its request, its pieces, and its end. */
interface Stream {
  request: Request;
  say(delta: string): void;
  end(): Promise<void>;
}

/**
 * The workspace with `html` in the editor of chapter "n1", the bubble and the panel, over a
 * running engine whose streams stay open until the test ends them. Saves are recorded.
 */
async function workspace(html: string): Promise<{ editor: Editor; streams: Stream[]; saves: Saved[] }> {
  const fake: FakeShell = shell();
  const streams: Stream[] = [];
  fakeEngine(fake, {
    status: { status: "running", modelId: "ministral-3b" },
    models: [model("ministral-3b", true)],
    answer: (request) =>
      new Promise<StreamAnswer>((resolve) => {
        streams.push({
          request,
          say: (delta) => act(() => fake.emit(ENGINE_TOKEN, { id: request.id, delta })),
          end: async () => {
            await act(async () => resolve({ pieces: [] }));
            await act(async () => {
              for (let i = 0; i < 10; i++) await Promise.resolve();
            });
          },
        });
      }),
  });
  await assistant.useAssistantStore.getState().init();

  const saves: Saved[] = [];
  manuscript.useManuscriptStore.setState({
    nodeId: "n1",
    saveContent: async (nodeId: string, html: string) => void saves.push({ nodeId, html }),
  });
  view.useViewStore.setState({ view: "manuscript", focus: false });

  const editor = editorOf(html);
  // jsdom lays nothing out: the bubble is placed at a fixed point.
  editor.view.coordsAtPos = () => ({ left: 10, right: 10, top: 10, bottom: 20 });
  current.setCurrentEditor(editor);
  shown = render(
    <>
      <bubble.SelectionBubble />
      <panel.SuggestionPanel />
    </>,
  );
  return { editor, streams, saves };
}

const container = () => shown!.container;

/** Selects the first occurrence of `text` and asks for `label` on the bubble; answers the new stream. */
async function ask(editor: Editor, streams: Stream[], text: string, label: string): Promise<Stream> {
  let range: { from: number; to: number } | null = null;
  editor.state.doc.descendants((node, pos) => {
    if (range || !node.isText) return;
    const at = node.text!.indexOf(text);
    if (at >= 0) range = { from: pos + at, to: pos + at + text.length };
  });
  const { from, to } = range!;
  act(() => editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, from, to))));
  const count = streams.length;
  await act(async () => buttonNamed(container(), label)!.click());
  await vi.waitFor(() => expect(streams).toHaveLength(count + 1));
  return streams.at(-1)!;
}

/** Puts the caret at `pos` and types `text` there, as the keyboard would. */
function typeAt(editor: Editor, pos: number, text: string): void {
  act(() => {
    editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, pos)));
    typeText(editor, text);
  });
}

/** The answer as the panel shows it, without its caret (it redraws once per frame). */
async function shownAnswer(expected: string): Promise<void> {
  await vi.waitFor(() => expect(container().querySelector("p.font-prose")?.textContent?.replace("\u258d", "")).toBe(expected));
}

const replace = () => buttonNamed(container(), "remplacer")!;
const caretShown = () => container().textContent!.includes("\u258d");

describe("an answer asked for on a passage", () => {
  it("goes where the passage has gone when text was typed before it meanwhile, and is stored at once", async () => {
    const { editor, streams, saves } = await workspace("<p>Premier paragraphe.</p><p>Il pleut sur la ville.</p>");
    const answer = await ask(editor, streams, "Il pleut", "reformuler");
    typeAt(editor, 1, "Hier, ");
    answer.say("Il neige");
    await answer.end();
    await shownAnswer("Il neige");

    await act(async () => replace().click());
    const expected = "<p>Hier, Premier paragraphe.</p><p>Il neige sur la ville.</p>";
    expect(editor.getHTML()).toBe(expected);
    expect(saves).toEqual([{ nodeId: "n1", html: expected }]);
    expect(view.useViewStore.getState().panel).toBeNull();
  });

  it.each([
    ["typed inside the passage", (e: Editor) => typeAt(e, 25, "ne ")],
    ["deleted with its paragraph", (e: Editor) => act(() => e.view.dispatch(e.state.tr.delete(21, e.state.doc.content.size)))],
    ["replaced by another text", (e: Editor) => act(() => void e.commands.setContent("<p>Autre chose.</p>"))],
  ])("is not written when the passage was %s, and the panel says so", async (_, change) => {
    const { editor, streams, saves } = await workspace("<p>Premier paragraphe.</p><p>Il pleut sur la ville.</p>");
    const answer = await ask(editor, streams, "Il pleut", "reformuler");
    change(editor);
    const before = editor.getHTML();
    answer.say("Il neige");
    await answer.end();
    await shownAnswer("Il neige");

    await act(async () => replace().click());
    expect(editor.getHTML()).toBe(before);
    expect(saves).toEqual([]);
    expect(container().textContent).toContain(PASSAGE_CHANGED);
    expect(view.useViewStore.getState().panel).toBe("suggestion");
  });
});

describe("answers streaming at once", () => {
  it("show only the latest gesture's answer, which can be applied only once it has ended", async () => {
    const { editor, streams, saves } = await workspace("<p>Marthe monta. Il pleuvait.</p>");
    const first = await ask(editor, streams, "Marthe monta.", "reformuler");
    first.say("Marthe ");
    first.say("monta.");
    const second = await ask(editor, streams, "Il pleuvait.", "corriger");
    first.say(" neuf dix");
    second.say("Il pleuvait ");
    first.say(" onze douze");
    await shownAnswer("Il pleuvait ");

    // The first stream ends: the second still grows, and cannot be applied yet.
    await first.end();
    expect(replace().disabled).toBe(true);
    expect(caretShown()).toBe(true);
    second.say("encore.");
    await shownAnswer("Il pleuvait encore.");
    expect(replace().disabled).toBe(true);

    await second.end();
    expect(replace().disabled).toBe(false);
    expect(caretShown()).toBe(false);
    await act(async () => replace().click());
    expect(editor.getHTML()).toBe("<p>Marthe monta. Il pleuvait encore.</p>");
    expect(saves.map((s) => s.html)).toEqual(["<p>Marthe monta. Il pleuvait encore.</p>"]);
  });

  it("after 'laisser tomber', a new gesture shows nothing of the answer given up", async () => {
    const { editor, streams } = await workspace("<p>Marthe monta. Il pleuvait.</p>");
    const slow = await ask(editor, streams, "Marthe monta.", "reformuler");
    slow.say("un deux");
    await act(async () => buttonNamed(container(), "laisser tomber")!.click());
    expect(view.useViewStore.getState().panel).toBeNull();

    const next = await ask(editor, streams, "Il pleuvait.", "reformuler");
    slow.say(" trois");
    await slow.end();
    expect(replace().disabled).toBe(true);
    expect(caretShown()).toBe(true);
    next.say("Il neigeait.");
    await shownAnswer("Il neigeait.");
    expect(replace().disabled).toBe(true);
    await next.end();
    expect(replace().disabled).toBe(false);
    await shownAnswer("Il neigeait.");
  });
});
