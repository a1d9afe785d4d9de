import { beforeEach, describe, expect, it } from "vitest";
import { useManuscriptStore } from "../data/stores/manuscriptStore";
import { useViewStore } from "../data/stores/viewStore";
import { useFakeShell } from "../shell/testing/fakeShell";
import { act, buttonNamed, key, textsOf, typeInto, useRender } from "../widgets/testing/testRender";
import { useAssistantStore, type SelectionSuggestion } from "./assistantStore";
import { DiscussionPanel } from "./DiscussionPanel";
import { useDiscussionStore } from "./discussionStore";
import type { Request } from "./engineClient";
import { SuggestionPanel } from "./SuggestionPanel";
import { fakeEngine, model } from "./testing/fakeEngine";

const shell = useFakeShell();

const show = useRender();

beforeEach(() => {
  useAssistantStore.setState({
    ...useAssistantStore.getInitialState(),
    ready: true,
    runtime: true,
    status: { status: "running", modelId: "ministral-3b" },
    models: [model("ministral-3b", true)],
  });
  useViewStore.setState(useViewStore.getInitialState(), true);
  useManuscriptStore.setState(useManuscriptStore.getInitialState(), true);
  useDiscussionStore.setState(useDiscussionStore.getInitialState(), true);
});

/** A running engine that records each request; its answers are "Il " and "pleuvait.". */
function engine(): Request[] {
  const requests: Request[] = [];
  fakeEngine(shell(), {
    answer: (request) => {
      requests.push(request);
      return { pieces: [] };
    },
  });
  return requests;
}


function suggestion(over: Partial<SelectionSuggestion> = {}): SelectionSuggestion {
  return {
    gesture: "rephrase",
    from: 4,
    to: 11,
    nodeId: "n1",
    original: "pleut .",
    input: { selection: "pleut .", context: "Il pleut .", dossier: "" },
    ...over,
  };
}

describe("SuggestionPanel", () => {
  it("shows nothing without a suggestion or an error", () => {
    const root = show(<SuggestionPanel />);
    expect(root.innerHTML).toBe("");
  });

  it("shows why a gesture failed before any suggestion existed, and can be closed", () => {
    useViewStore.setState({ panel: "suggestion" });
    useAssistantStore.setState({ error: "l'assistance n'est pas installée" });
    const root = show(<SuggestionPanel />);
    expect(textsOf(root, "h2")).toEqual(["assistance"]);
    expect(textsOf(root, "p")).toEqual(["l'assistance n'est pas installée"]);
    expect(textsOf(root, "button")).toEqual(["✕", "laisser tomber"]);
    act(() => buttonNamed(root, "laisser tomber")!.click());
    expect(useViewStore.getState().panel).toBeNull();
  });

  it("shows the passage and the answer as text, line breaks kept, never as markup", () => {
    useAssistantStore.setState({
      suggestion: suggestion({ original: "<i>pleut</i>" }),
      output: new Map([["proposition", "<b>pleuvait</b>\nfort"]]),
    });
    const root = show(<SuggestionPanel />);
    expect(textsOf(root, "div.well")).toEqual(["<i>pleut</i>"]);
    const answer = root.querySelector("p.font-prose")!;
    expect(answer.textContent).toBe("<b>pleuvait</b>\nfort");
    expect(root.querySelector("b, i")).toBeNull();
  });

  it.each([
    ["while the answer streams", "proposition", "pleuv", true, true],
    ["before any text", "proposition", "", true, true],
    ["once it has come", null, "pleuvait", false, false],
    ["an answer that is only white space", null, "  \n", true, false],
  ])("%s: the primary button is disabled (%s)", (_, generating, text, primaryDisabled, againDisabled) => {
    useAssistantStore.setState({
      suggestion: suggestion(),
      generating,
      streaming: new Set(generating ? [generating] : []),
      output: new Map([["proposition", text]]),
    });
    const root = show(<SuggestionPanel />);
    expect(buttonNamed(root, "remplacer")!.disabled).toBe(primaryDisabled);
    expect(buttonNamed(root, "une autre")!.disabled).toBe(againDisabled);
    expect(root.textContent!.includes("\u258d")).toBe(generating !== null);
  });

  it("labels the primary button 'insérer' for a continuation, which shows no passage", () => {
    useAssistantStore.setState({ suggestion: suggestion({ gesture: "continue" }), output: new Map([["proposition", "La suite."]]) });
    const root = show(<SuggestionPanel />);
    expect(textsOf(root, "h2")).toEqual(["continuer"]);
    expect(buttonNamed(root, "insérer")).toBeDefined();
    expect(root.querySelector("div.well")).toBeNull();
  });

  it("keeps the instruction across a new request, and starts from the suggestion's own for another passage", async () => {
    const requests = engine();
    useAssistantStore.setState({ suggestion: suggestion({ input: { ...suggestion().input, consigne: "plus court" } }) });
    const root = show(<SuggestionPanel />);
    const field = root.querySelector("input")!;
    expect(field.value).toBe("plus court");
    expect(buttonNamed(root, "relancer")).toBeDefined();

    typeInto(field, "moins d'adjectifs");
    await act(async () => key(field, "Enter"));
    expect(requests.at(-1)!.messages[0]!.content.endsWith("L'auteur ajoute une consigne, elle prime sur le reste : moins d'adjectifs")).toBe(true);
    expect(field.value).toBe("moins d'adjectifs");

    act(() => useAssistantStore.setState({ suggestion: suggestion({ from: 1, to: 3 }) }));
    expect(field.value).toBe("");
    expect(buttonNamed(root, "une autre")).toBeDefined();
  });

  it("does not ask again with Enter while the answer streams", async () => {
    const requests = engine();
    useAssistantStore.setState({ suggestion: suggestion(), generating: "proposition" });
    const root = show(<SuggestionPanel />);
    await act(async () => key(root.querySelector("input")!, "Enter"));
    expect(requests).toEqual([]);
  });

  it("lists the words without a title when there is one group, and offers to go further once they are in", () => {
    useAssistantStore.setState({ suggestion: suggestion({ gesture: "words", original: "pleut" }), output: new Map([["proposition", "1. bruine\n2. pleut"]]) });
    const root = show(<SuggestionPanel />);
    expect(textsOf(root, "button.row")).toEqual(["bruine"]);
    expect(root.querySelector("h3")).toBeNull();
    expect(buttonNamed(root, "aller plus loin")).toBeDefined();
    expect(buttonNamed(root, "remplacer")).toBeUndefined();
    act(() => useAssistantStore.setState({ generating: "proposition-suite", streaming: new Set(["proposition-suite"]) }));
    expect(buttonNamed(root, "aller plus loin")).toBeUndefined();
    expect(textsOf(root, "p.row")).toEqual(["…"]);
  });
});

describe("DiscussionPanel", () => {
  it("follows the open chapter and shows its empty state", () => {
    useManuscriptStore.setState({ nodeId: "n1" });
    const root = show(<DiscussionPanel />);
    expect(useDiscussionStore.getState().nodeId).toBe("n1");
    expect(textsOf(root, "p")).toHaveLength(2);
    expect(textsOf(root, "p")[1]).toBe(
      "Il ne connaît que ce chapitre et les fiches que vous avez remplies. Rien de cet échange n'est conservé — ce que vous voulez garder part dans vos idées.",
    );
    expect(root.querySelector("p em")!.textContent).toBe("idées");
    act(() => useManuscriptStore.setState({ nodeId: "n2" }));
    expect(useDiscussionStore.getState().nodeId).toBe("n2");
  });

  it("does nothing on Enter in a blank field, and asks on Enter", async () => {
    const requests = engine();
    const root = show(<DiscussionPanel />);
    const field = root.querySelector("textarea")!;
    await act(async () => key(field, "Enter"));
    expect(requests).toEqual([]);
    expect(buttonNamed(root, "demander")!.disabled).toBe(true);
    typeInto(field, "Je bloque.");
    await act(async () => key(field, "Enter"));
    expect(requests.map((r) => r.messages)).toEqual([[{ role: "user", content: "Je bloque." }]]);
    expect(field.value).toBe("");
  });

  it("keeps a question it cannot send while another answer streams", async () => {
    const requests = engine();
    useAssistantStore.setState({ generating: "essai" });
    const root = show(<DiscussionPanel />);
    const field = root.querySelector("textarea")!;
    typeInto(field, "Et alors ?");
    await act(async () => key(field, "Enter"));
    expect(field.value).toBe("Et alors ?");
    expect(buttonNamed(root, "demander")!.disabled).toBe(true);
    expect(requests).toEqual([]);
    expect(useDiscussionStore.getState().history).toEqual([]);
  });

  it("shows the turns as text, the streaming one as 'il lit…' and then with its caret", () => {
    useDiscussionStore.setState({ history: [{ role: "user", content: "<b>q</b>" }, { role: "assistant", content: "a\nb" }] });
    useAssistantStore.setState({ generating: "discussion", streaming: new Set(["discussion"]) });
    const root = show(<DiscussionPanel />);
    expect(textsOf(root, ".eyebrow")).toEqual(["en parler", "vous", "ardel", "ardel"]);
    expect(textsOf(root, "[data-streaming] p")).toEqual(["il lit…"]);
    expect(root.querySelector("b")).toBeNull();
    expect(buttonNamed(root, "il réfléchit…")!.disabled).toBe(true);
    expect(buttonNamed(root, "repartir de zéro")!.disabled).toBe(true);
    expect(textsOf(root, "button").filter((t) => t === "garder dans mes idées")).toHaveLength(1);
  });
});
