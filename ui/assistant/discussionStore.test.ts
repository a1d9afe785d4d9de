import { beforeEach, describe, expect, it, vi } from "vitest";
import { useFakeShell } from "../shell/testing/fakeShell";
import type * as AssistantModule from "./assistantStore";
import type * as DiscussionModule from "./discussionStore";
import type { Request } from "./engineClient";
import { fakeEngine, model, type EngineOptions, type StreamAnswer } from "./testing/fakeEngine";

const shell = useFakeShell();

// The page's assistant store subscribes to the engine once in its life: each test loads fresh
// copies of both stores.
let assistant: typeof AssistantModule.useAssistantStore;
let discussion: DiscussionModule.DiscussionStore;
let lastChars: typeof DiscussionModule.lastChars;
beforeEach(async () => {
  vi.resetModules();
  const a = await import("./assistantStore");
  const d = await import("./discussionStore");
  assistant = a.useAssistantStore;
  discussion = d.createDiscussionStore(assistant);
  lastChars = d.lastChars;
});

/** A running chat model that answers as `answer` says. */
function running(answer: EngineOptions["answer"]): void {
  fakeEngine(shell(), { answer });
  assistant.setState({ ready: true, runtime: true, status: { status: "running", modelId: "ministral-3b" }, models: [model("ministral-3b", true)] });
}

/** A running chat model whose answers are scripted, one per request; answers the requests sent. */
function engine(answers: StreamAnswer[]): Request[] {
  const requests: Request[] = [];
  running((request) => {
    requests.push(request);
    return answers.shift() ?? { pieces: [] };
  });
  return requests;
}

/** The assistant store's listeners, as `init` subscribes them. */
async function subscribed(): Promise<void> {
  assistant.setState({ ready: false });
  await assistant.getState().init();
}

describe("DiscussionStore", () => {
  it("follows the open chapter: the same one keeps the history, another empties it", () => {
    discussion.setState({ nodeId: "n1", history: [{ role: "user", content: "Et alors ?" }] });
    discussion.getState().attach("n1");
    expect(discussion.getState().history).toHaveLength(1);
    discussion.getState().attach("n2");
    expect(discussion.getState()).toMatchObject({ nodeId: "n2", history: [] });
    discussion.getState().attach(null);
    expect(discussion.getState().nodeId).toBeNull();
  });

  it("sends the whole conversation at 0.8 and 500 tokens, and keeps each answer", async () => {
    const requests = engine([{ pieces: ["Qui ", "parle ?"] }, { pieces: ["  Elle.  "] }]);
    await subscribed();
    await discussion.getState().send("  Je bloque.  ", "système");
    await discussion.getState().send("Et ensuite ?", "système 2");

    expect(requests).toEqual([
      { id: "discussion:1", system: "système", messages: [{ role: "user", content: "Je bloque." }], temperature: 0.8, maxTokens: 500 },
      {
        id: "discussion:2",
        system: "système 2",
        messages: [
          { role: "user", content: "Je bloque." },
          { role: "assistant", content: "Qui parle ?" },
          { role: "user", content: "Et ensuite ?" },
        ],
        temperature: 0.8,
        maxTokens: 500,
      },
    ]);
    expect(discussion.getState().history.at(-1)).toEqual({ role: "assistant", content: "Elle." });
    expect(discussion.getState().asking).toBe(false);
    // The answer has moved from its slot into the history.
    expect(assistant.getState().output.get("discussion")).toBe("");
  });

  it("leaves the question alone when no text came back, and the failure shows", async () => {
    engine([{ pieces: [], error: "le moteur ne répond pas : error sending request" }]);
    await subscribed();
    await discussion.getState().send("Je bloque.", "s");
    expect(discussion.getState().history).toEqual([{ role: "user", content: "Je bloque." }]);
    expect(assistant.getState().error).toBe("le moteur ne répond pas : error sending request");
  });

  it("keeps the text received before a failure as the answer", async () => {
    engine([{ pieces: ["Peut-être que "], error: "le moteur ne répond pas : error decoding response body" }]);
    await subscribed();
    await discussion.getState().send("Je bloque.", "s");
    expect(discussion.getState().history.map((t) => t.content)).toEqual(["Je bloque.", "Peut-être que"]);
    expect(assistant.getState().error).toBe("le moteur ne répond pas : error decoding response body");
  });

  it("with no model installed asks nothing and keeps the question", async () => {
    const requests = engine([]);
    assistant.setState({ status: { status: "off" }, models: [model("ministral-3b", false)] });
    await discussion.getState().send("Je bloque.", "s");
    expect(requests).toEqual([]);
    expect(discussion.getState().history).toEqual([{ role: "user", content: "Je bloque." }]);
    expect(assistant.getState().error).toBe("l'assistance n'est pas installée");
  });

  it("sends nothing for a blank question, or while any answer streams", async () => {
    const requests = engine([{ pieces: ["x"] }]);
    await discussion.getState().send("   ", "s");
    assistant.setState({ generating: "proposition" });
    await discussion.getState().send("Je bloque.", "s");
    expect(requests).toEqual([]);
    expect(discussion.getState().history).toEqual([]);
  });

  it("puts an answer that comes after a change of chapter in the new chapter's history", async () => {
    let release: (answer: StreamAnswer) => void = () => {};
    running(() => new Promise((resolve) => (release = resolve)));
    await subscribed();
    discussion.getState().attach("n1");
    const sending = discussion.getState().send("Question du chapitre 1", "s");
    await vi.waitFor(() => expect(assistant.getState().generating).toBe("discussion"));
    discussion.getState().attach("n2");
    release({ pieces: ["Réponse."] });
    await sending;
    expect(discussion.getState()).toMatchObject({ nodeId: "n2", history: [{ role: "assistant", content: "Réponse." }] });
  });

  it("reset forgets the conversation and empties the slot", async () => {
    engine([]);
    discussion.setState({ history: [{ role: "user", content: "q" }] });
    assistant.setState({ output: new Map([["discussion", "moitié"], ["essai", "garde"]]) });
    discussion.getState().reset();
    expect(discussion.getState().history).toEqual([]);
    expect(assistant.getState().output.get("discussion")).toBe("");
    expect(assistant.getState().output.get("essai")).toBe("garde");
  });
});

describe("lastChars", () => {
  it.each([
    ["a short text stays whole", "abc", 5, "abc"],
    ["the end is kept", "abcdef", 4, "cdef"],
    // "😀" is two units: a cut inside it starts after it.
    ["never half a surrogate pair", "ab😀cd", 3, "cd"],
    ["a whole pair at the cut stays", "ab😀cd", 4, "😀cd"],
  ])("%s", (_, text, limit, expected) => {
    expect(lastChars(text, limit)).toBe(expected);
  });
});
