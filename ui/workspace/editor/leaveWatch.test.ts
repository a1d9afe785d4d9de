import { describe, expect, it } from "vitest";
import { leaveAction, type StoreSnapshot } from "./leaveWatch";

const base: StoreSnapshot = {
  projectId: "p1",
  nodeId: "a",
  reloadToken: 0,
  nodes: [{ id: "a" }, { id: "b" }],
};

describe("what a store change means for a waiting save", () => {
  it.each<[string, Partial<StoreSnapshot>, string | null, ReturnType<typeof leaveAction>]>([
    ["nothing loaded yet", { nodeId: "b" }, null, "none"],
    ["an unrelated change (a rename)", { nodes: [{ id: "a" }, { id: "b" }] }, "a", "none"],
    ["another node opens", { nodeId: "b" }, "a", "flush"],
    ["the open node closes (no node left to open)", { nodeId: null }, "a", "flush"],
    ["another manuscript opens", { projectId: "p2", nodeId: null, nodes: [{ id: "x" }] }, "a", "flush"],
    ["the same node reloads (a restored version)", { reloadToken: 1 }, "a", "drop"],
    ["the loaded node is deleted and another opens", { nodeId: "b", nodes: [{ id: "b" }] }, "a", "deleted"],
    ["the loaded node is deleted and none is left", { nodeId: null, nodes: [] }, "a", "deleted"],
    ["another node is deleted", { nodes: [{ id: "a" }] }, "a", "none"],
  ])("%s", (_name, change, loaded, expected) => {
    expect(leaveAction(base, { ...base, ...change }, loaded)).toBe(expected);
  });
});
