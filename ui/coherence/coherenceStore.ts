// The coherence reader's store: whether the embedding model is installed, the findings of the
// open manuscript, the progress of the reading under way and the last error; and the reading
// itself. A reading makes sure a chat model of sufficient size runs, cuts and embeds the
// chapters changed since the last reading, compares every fact of the story bible with the
// passages of the chapters that name its entry, looks for near repeats, and replaces the
// stored findings while keeping what the writer set aside.
//
// A reading is under way exactly while `step` is not null. It stops at its next stop point
// when asked to (before each changed chapter, each entry, each fact and the near repeats):
// what it stored before stays, the stored findings change only at its very end. However it
// ends, the embedding server is let go before `step` returns to null, so a new reading never
// has its server stopped under it by the end of the previous one.
import { create, type StoreApi } from "zustand";
import { NOT_INSTALLED, STILL_STARTING, useAssistantStore, type AssistantState } from "../assistant/assistantStore";
import {
  EMBEDDER_ID,
  EngineClient,
  errorMessage,
  singleTurn,
  type EngineStatus,
  type ModelEntry,
  type ModelInstallState,
} from "../assistant/engineClient";
import { nowIso, type Entity, type Finding, type FindingDraft, type Mention, type Node } from "../data/records";
import { repo as defaultRepo } from "../data/repo";
import type { CoherenceRepo } from "../data/repoTypes";
import { htmlToText } from "../data/text";
import { changeHash, chunkChapter } from "./chunking";
import {
  PASSAGES_PER_FACT,
  REDITE_THRESHOLD,
  contradictionFinding,
  entityFacts,
  findRedites,
  findingKey,
  parseVerdict,
  passageText,
  queryText,
  topMatches,
  verdictPrompt,
  type DecodedChunk,
} from "./findings";
import { decodeVector, dotProduct, encodeVector, queryVector } from "./vectors";

/** Passages per embedding call while chapters are read. */
export const EMBED_BATCH = 32;

export const STEP_PREPARATION = "préparation";
export const STEP_READING = "lecture du manuscrit";
/** Followed by the entry's name. */
export const STEP_ENTRY = "relecture de ";
export const STEP_REDITES = "recherche des redites";

export const ECO_REFUSAL =
  "La relecture demande l'assistance Équilibré ou Approfondi. Avec Rapide, elle laisserait passer l'essentiel.";

/** Where a reading stands: what it does, and how far it is in that. */
export interface RunStep {
  label: string;
  done: number;
  total: number;
}

export interface CoherenceState {
  /** The embedding model's install state; null until read, or when reading it failed. */
  embedder: ModelInstallState | null;
  /** The findings of `projectId`, newest first. */
  findings: Finding[];
  /** The manuscript whose findings the list holds. */
  projectId: string | null;
  /**
   * When the last reading of `projectId` that went to its end finished (an ISO time), or null
   * when none has since the page started.
   */
  readAt: string | null;
  /** The reading under way, or null. */
  step: RunStep | null;
  error: string | null;

  /** Reads the embedder's state and the manuscript's findings again. */
  refresh(projectId: string): Promise<void>;
  /** Downloads the embedding model (its progress shows in the assistant's store). */
  install(): Promise<void>;
  /** Stops the reading under way at its next stop point. */
  cancel(): void;
  /** Sets a finding aside, or brings it back; a failed write reaches the caller. */
  dismiss(findingId: string, dismissed: boolean): Promise<void>;
  run(projectId: string, nodes: readonly Node[], entities: readonly Entity[], mentions: readonly Mention[]): Promise<void>;
}

/** The part of the assistant's store a reading relies on. */
export type AssistantApi = Pick<StoreApi<AssistantState>, "getState">;

/** Whether the chat model running is the small one, too weak for a reading. */
export function runsOnEco(status: EngineStatus, models: readonly ModelEntry[]): boolean {
  if (status.status !== "running") return false;
  return models.find((m) => m.id === status.modelId)?.profile === "eco";
}

/** Thrown at a stop point once the writer asked to stop: the reading ends without an error. */
class Stopped {}

/**
 * The contradictions of one entry: each fact is compared with its two closest passages among
 * the chapters that name the entry. Nothing is asked when those chapters have no passage.
 */
async function checkEntry(
  entity: Entity,
  nodeIds: ReadonlySet<string>,
  chunks: readonly DecodedChunk[],
  stopPoint: () => void,
): Promise<FindingDraft[]> {
  const candidates = chunks.filter((c) => nodeIds.has(c.nodeId)).map((c) => ({ vector: c.values, value: c }));
  if (candidates.length === 0) return [];
  const facts = entityFacts(entity);
  const vectors = await EngineClient.embed(facts.map(queryText));
  const found: FindingDraft[] = [];
  for (const [i, fact] of facts.entries()) {
    stopPoint();
    for (const { value: chunk } of topMatches(queryVector(vectors[i]), candidates, PASSAGES_PER_FACT)) {
      const prompt = verdictPrompt(fact, chunk.text);
      const answer = await EngineClient.complete({
        id: `audit-${entity.id}-${i}`,
        system: prompt.system,
        messages: singleTurn(prompt.prompt),
        temperature: prompt.temperature,
        maxTokens: prompt.maxTokens,
      });
      const verdict = parseVerdict(answer);
      if (verdict.contradicts) found.push(contradictionFinding(entity, fact, chunk, verdict.quote));
    }
  }
  return found;
}

export function createCoherenceStore(repo: CoherenceRepo, assistant: AssistantApi = useAssistantStore) {
  // Shared by the page, outside the state: set by `cancel`, cleared when a reading starts.
  let stopRequested = false;
  // When each manuscript's last reading finished, for as long as the page lives.
  const finished = new Map<string, string>();
  const stopPoint = () => {
    if (stopRequested) throw new Stopped();
  };

  return create<CoherenceState>()((set, get) => {
    /** A chat model runs, and it is not the small one; otherwise throws why not. */
    async function chatModelReady(): Promise<void> {
      if (!(await assistant.getState().ensureRunning())) {
        const { error, status } = assistant.getState();
        throw error ?? (status.status === "starting" ? STILL_STARTING : NOT_INSTALLED);
      }
      const { status, models } = assistant.getState();
      if (runsOnEco(status, models)) throw ECO_REFUSAL;
    }

    /** Cuts, embeds and stores each chapter whose text changed since it was last read. */
    async function readChapters(projectId: string, nodes: readonly Node[]): Promise<void> {
      const candidates = nodes
        .filter((n) => n.kind !== "part")
        .map((node) => ({ node, text: htmlToText(node.content) }))
        .filter((c) => c.text.trim() !== "");
      const indexed = await repo.listIndexed(projectId);
      const changed = candidates
        .map((c) => ({ node: c.node, hash: changeHash(c.text) }))
        .filter((c) => indexed[c.node.id] !== c.hash);
      for (const [k, { node, hash }] of changed.entries()) {
        stopPoint();
        set({ step: { label: STEP_READING, done: k, total: changed.length } });
        const chunks = chunkChapter(node.content);
        const vectors: string[] = [];
        for (let i = 0; i < chunks.length; i += EMBED_BATCH) {
          const batch = chunks.slice(i, i + EMBED_BATCH);
          for (const v of await EngineClient.embed(batch.map((c) => passageText(c.text)))) vectors.push(encodeVector(v));
        }
        await repo.replaceChunks(
          projectId,
          node.id,
          hash,
          chunks.map((c, i) => ({ position: c.position, text: c.text, vector: vectors[i] })),
        );
      }
    }

    /** The whole reading, from the chat model's check to the new findings stored. */
    async function reading(
      projectId: string,
      nodes: readonly Node[],
      entities: readonly Entity[],
      mentions: readonly Mention[],
    ): Promise<void> {
      await chatModelReady();
      await readChapters(projectId, nodes);
      const chunks: DecodedChunk[] = (await repo.listChunks(projectId)).map((c) => ({ ...c, values: decodeVector(c.vector) }));

      const mentioned = new Map<string, string[]>();
      for (const m of mentions) mentioned.set(m.entityId, [...(mentioned.get(m.entityId) ?? []), m.nodeId]);
      const kept = entities.filter((e) => entityFacts(e).length > 0 && mentioned.has(e.id));
      const drafts: FindingDraft[] = [];
      for (const [k, entity] of kept.entries()) {
        stopPoint();
        set({ step: { label: STEP_ENTRY + entity.name, done: k, total: kept.length } });
        drafts.push(...(await checkEntry(entity, new Set(mentioned.get(entity.id)), chunks, stopPoint)));
      }
      stopPoint();
      set({ step: { label: STEP_REDITES, done: 0, total: 1 } });
      drafts.push(...findRedites(chunks, REDITE_THRESHOLD, dotProduct));

      // What the writer set aside stays, and is not reported again while its passage is unchanged.
      const setAside = new Set((await repo.listFindings(projectId)).filter((f) => f.dismissed).map(findingKey));
      await repo.clearFindings(projectId);
      await repo.addFindings(projectId, drafts.filter((d) => !setAside.has(findingKey(d))));
      const findings = await repo.listFindings(projectId);
      const readAt = nowIso();
      finished.set(projectId, readAt);
      // The writer may have opened another manuscript meanwhile: its list is not replaced.
      const shown = get().projectId;
      if (shown === null || shown === projectId) set({ findings, projectId, readAt });
    }

    return {
      embedder: null,
      findings: [],
      projectId: null,
      readAt: null,
      step: null,
      error: null,

      async refresh(projectId) {
        set({ projectId, readAt: finished.get(projectId) ?? null });
        const [embedder, findings] = await Promise.allSettled([EngineClient.embedder(), repo.listFindings(projectId)]);
        // A later refresh for another manuscript wins.
        if (get().projectId !== projectId) return;
        set({
          embedder: embedder.status === "fulfilled" ? embedder.value : null,
          findings: findings.status === "fulfilled" ? findings.value : [],
        });
      },

      async install() {
        set({ error: null });
        try {
          // The download keeps its own failure in the assistant's store.
          await assistant.getState().download(EMBEDDER_ID);
          set({ embedder: await EngineClient.embedder() });
        } catch (err) {
          set({ error: errorMessage(err) });
        }
      },

      cancel() {
        stopRequested = true;
      },

      async dismiss(findingId, dismissed) {
        await repo.setFindingDismissed(findingId, dismissed);
        set((s) => ({ findings: s.findings.map((f) => (f.id === findingId ? { ...f, dismissed } : f)) }));
      },

      async run(projectId, nodes, entities, mentions) {
        // One reading at a time.
        if (get().step !== null) return;
        stopRequested = false;
        set({ error: null, step: { label: STEP_PREPARATION, done: 0, total: 1 } });
        let failure: string | null = null;
        try {
          await reading(projectId, nodes, entities, mentions);
        } catch (err) {
          if (!(err instanceof Stopped)) failure = errorMessage(err);
        } finally {
          await EngineClient.releaseEmbedder().catch(() => undefined);
          set({ step: null, error: failure });
        }
      },
    };
  });
}

export type CoherenceStore = ReturnType<typeof createCoherenceStore>;

/** The page's one coherence store. */
export const useCoherenceStore = createCoherenceStore(defaultRepo);
