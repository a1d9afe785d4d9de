import { describe, expect, it } from "vitest";
import { freshStores, settle } from "../data/stores/testing/testRepo";
import { createFieldEdits } from "./fieldEdits";
import { removeField, renameField, setFieldValue } from "./fields";

async function character() {
  const t = freshStores();
  const project = await t.base.createProject("Les Heures");
  await t.bible.getState().load(project.id);
  await t.bible.getState().addEntity(project.id, "character");
  const id = t.bs().entityId!;
  return { ...t, id, edit: createFieldEdits(t.bible) };
}

describe("field edits", () => {
  it("run one after another, each on the fields the previous one stored", async () => {
    const t = await character();
    const gate = t.hold("updateEntity");
    // A value handed on as its field loses the focus, then the "✕" of another row.
    const first = t.edit(t.id, (f) => setFieldValue(f, "Âge", "32"));
    const second = t.edit(t.id, (f) => removeField(f, "Faille"));
    await settle();
    expect(gate.waiting()).toBe(1);
    gate.release();
    await settle();
    gate.release();
    expect(await Promise.all([first, second])).toEqual([true, true]);
    const stored = (await t.base.listEntities(t.bs().entities[0]!.projectId))[0]!.fields;
    expect(stored).toEqual({ Âge: "32", Rôle: "", Apparence: "", Voix: "", Désir: "" });
    expect(t.bs().entities[0]!.fields).toEqual(stored);
  });

  it("answer false and write nothing when the rule changes nothing", async () => {
    const t = await character();
    const before = t.callsOf("updateEntity").length;
    expect(await t.edit(t.id, (f) => renameField(f, "Âge", "Rôle"))).toBe(false);
    expect(await t.edit("gone", (f) => setFieldValue(f, "Âge", "1"))).toBe(false);
    expect(t.callsOf("updateEntity").length).toBe(before);
  });

  it("go on after a failed write, from the fields as they stand", async () => {
    const t = await character();
    t.override("updateEntity", () => Promise.reject("disque plein"));
    const failed = t.edit(t.id, (f) => setFieldValue(f, "Âge", "32"));
    await expect(failed).rejects.toBe("disque plein");
    t.restore("updateEntity");
    expect(await t.edit(t.id, (f) => setFieldValue(f, "Rôle", "pilote"))).toBe(true);
    expect(t.bs().entities[0]!.fields).toMatchObject({ Âge: "", Rôle: "pilote" });
  });
});
