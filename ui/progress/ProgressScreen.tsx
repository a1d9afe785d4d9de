import type { ReactNode } from "react";
import type { TreeNode } from "../data/records";
import { useManuscriptStore, type ManuscriptState } from "../data/stores/manuscriptStore";
import { useTree } from "../data/stores/useTree";
import { pageCount, totalWords } from "../data/tree";
import { useViewStore } from "../data/stores/viewStore";
import { formatCount } from "../widgets/format";
import { ScreenSection } from "../widgets/ScreenSection";
import {
  RECENT_DAYS,
  bestDay,
  flattenNodes,
  manuscriptSigns,
  recentDays,
  todaysWords,
  unit,
  utcDay,
  writingDays,
  type WrittenDay,
} from "./progressStats";
import { TargetField, type TargetFieldProps } from "./TargetField";

export const SIGNS_NOTE = " signes, espaces comprises — l'unité des concours et de nombreux appels à textes.";
export const NO_DAILY_TARGET =
  "aujourd'hui. Un objectif quotidien modeste, tenu, fait plus qu'un grand objectif manqué : 300 à 500 mots, c'est un roman en un an.";
export const NO_PROJECT_TARGET =
  "Un roman fait couramment entre 60 000 et 120 000 mots. Se donner un chiffre n'oblige à rien, mais donne une échelle.";
export const NO_RECENT_DAY = "Rien d'enregistré pour l'instant. Le compte démarre à votre prochaine séance.";
export const NO_CHAPTER = "Aucun chapitre.";

/**
 * Stores a target typed for one manuscript only while that manuscript is open: the store's
 * setters write to the open one, and a value still waiting when another opens is not its.
 */
function forProject(id: string, write: (store: ManuscriptState) => Promise<void>): Promise<void> {
  const store = useManuscriptStore.getState();
  return store.projectId === id ? write(store) : Promise.resolve();
}

/** The fixed parts of the two target sections. */
const DAILY_TARGET = {
  title: "Aujourd'hui",
  step: 100,
  placeholder: "500",
  "aria-label": "Objectif du jour, en mots",
  suffix: "mots par jour",
  testId: "progress-today",
};
const PROJECT_TARGET = {
  title: "Objectif du manuscrit",
  step: 1000,
  placeholder: "80000",
  "aria-label": "Objectif du manuscrit, en mots",
  suffix: "mots visés",
  testId: "progress-project",
};

interface TargetSectionProps extends TargetFieldProps {
  title: string;
  /** What the number counts, after the field. */
  suffix: string;
  testId: string;
  /** The words counted against the target. */
  done: number;
  /** Where the count stands against a target that is set. */
  reached: (target: number) => string;
  /** What the section says while no target is set. */
  unset: string;
}

/**
 * A section of the screen around one target: the field, then, with a target, a meter and
 * where the count stands, else a word on why one helps. Give it a `key` of the manuscript
 * so that another manuscript gets a field of its own.
 */
function TargetSection({ title, suffix, testId, done, reached, unset, ...field }: TargetSectionProps) {
  const target = field.value;
  return (
    <ProgressSection title={title}>
      <label className="flex items-center gap-3 text-sm text-ink-70">
        <TargetField
          {...field}
          className="w-28 rounded-sm border border-ink-12 bg-transparent px-2 py-1 text-sm tabular-nums outline-none focus:border-ink-45"
        />
        {suffix}
      </label>
      {target ? (
        <div className="mt-4 space-y-2">
          <Meter ratio={done / target} />
          <p className="text-sm text-ink-70 tabular-nums" data-testid={testId}>
            {reached(target)}
          </p>
        </div>
      ) : (
        <p className="mt-4 text-sm text-ink-70 tabular-nums" data-testid={testId}>
          {unset}
        </p>
      )}
    </ProgressSection>
  );
}

export function StatCard({ value, unit }: { value: string; unit: string }) {
  return (
    <div className="card px-5 py-4">
      <div className="font-display text-[1.75rem] leading-tight tabular-nums">{value}</div>
      <div className="mt-1 text-xs text-ink-45">{unit}</div>
    </div>
  );
}

export function Meter({ ratio }: { ratio: number }) {
  const width = Math.min(100, Math.max(0, ratio * 100));
  return (
    <div className="meter">
      <div className="meter-fill" style={{ width: `${width}%` }} />
    </div>
  );
}

export function ProgressSection({ title, children }: { title: string; children?: ReactNode }) {
  return <ScreenSection title={title}>{children}</ScreenSection>;
}

function DayChart({ days }: { days: WrittenDay[] }) {
  const best = bestDay(days);
  const scale = Math.max(best, 1);
  return (
    <div className="card px-5 py-4">
      <div className="flex h-24 items-end gap-[3px]" data-testid="progress-chart">
        {days.map((d) => (
          <div
            key={d.day}
            title={`${d.day} — ${formatCount(d.written)} mots`}
            className={
              "min-w-0 flex-1 rounded-t-[3px] transition-colors " +
              (d.written > 0 ? "bg-ink-45 hover:bg-ink-70" : "bg-ink-12")
            }
            style={{ height: `${Math.max(2, (d.written / scale) * 100)}%` }}
          />
        ))}
      </div>
      <p className="mt-3 text-xs text-ink-45 tabular-nums">meilleure journée : {formatCount(best)} mots</p>
    </div>
  );
}

export function ChapterTargets({ nodes }: { nodes: TreeNode[] }) {
  const rows = flattenNodes(nodes);
  if (rows.length === 0) return <p className="text-sm text-ink-45">{NO_CHAPTER}</p>;
  const longest = Math.max(1, ...rows.map((n) => n.wordCount));
  const open = async (id: string) => {
    await useManuscriptStore.getState().openNode(id);
    useViewStore.getState().setView("manuscript");
  };
  return (
    <ul className="card divide-y divide-ink-06">
      {rows.map((node) => {
        const ratio = node.targetWords ? node.wordCount / node.targetWords : node.wordCount / longest;
        return (
          <li key={node.id} className="px-5 py-3" data-chapter-id={node.id}>
            <div className="flex items-baseline gap-3">
              <button
                type="button"
                className="min-w-0 flex-1 truncate text-left text-sm hover:underline"
                onClick={() => void open(node.id)}
              >
                {node.title}
              </button>
              <span className="text-xs text-ink-45 tabular-nums">{formatCount(node.wordCount)}</span>
            </div>
            <div className="mt-2">
              <Meter ratio={Math.min(1, ratio)} />
            </div>
            <TargetField
              key={node.id}
              value={node.targetWords}
              onStore={(words) => useManuscriptStore.getState().setNodeTarget(node.id, words)}
              step={500}
              placeholder="objectif"
              aria-label={`Objectif de « ${node.title} », en mots`}
              className="mt-2 w-24 border-0 border-b border-dashed border-ink-24 bg-transparent text-xs tabular-nums outline-none focus:border-ink-45"
            />
          </li>
        );
      })}
    </ul>
  );
}

/** The open manuscript's words, days and targets. Nothing while no manuscript is open. */
export function ProgressScreen() {
  const project = useManuscriptStore((s) => s.projects.find((p) => p.id === s.projectId) ?? null);
  const nodes = useManuscriptStore((s) => s.nodes);
  const progress = useManuscriptStore((s) => s.progress);
  const tree = useTree();
  if (!project) return null;

  const total = totalWords(tree);
  const pages = pageCount(total);
  const days = recentDays(progress);
  const today = todaysWords(total, progress, utcDay(new Date()));
  const daily = project.dailyTarget;
  const target = project.targetWords;
  const writtenToday = `${formatCount(today)} ${unit(today, "mot écrit", "mots écrits")} `;

  return (
    <div className="min-h-0 flex-1 overflow-y-auto">
      <div className="mx-auto max-w-[62ch] px-8 pt-14 pb-24" data-tour="progression">
        <h1 className="title-1">Progression</h1>

        <div className="mt-8 grid grid-cols-3 gap-4">
          <StatCard value={formatCount(total)} unit={unit(total, "mot", "mots")} />
          <StatCard value={formatCount(pages)} unit={unit(pages, "page", "pages")} />
          <StatCard value={formatCount(writingDays(days))} unit={unit(writingDays(days), "jour d'écriture", "jours d'écriture")} />
        </div>
        <p className="mt-4 text-xs text-ink-45 tabular-nums" data-testid="progress-signs">
          {formatCount(manuscriptSigns(nodes))}
          {SIGNS_NOTE}
        </p>

        <TargetSection
          key={`daily-${project.id}`}
          {...DAILY_TARGET}
          value={daily}
          onStore={(words) => forProject(project.id, (store) => store.setDailyTarget(words))}
          done={today}
          reached={(goal) =>
            `${writtenToday}aujourd'hui` +
            (today >= goal ? " — l'objectif du jour est atteint." : ` — encore ${formatCount(goal - today)} pour l'objectif du jour.`)
          }
          unset={`${writtenToday}${NO_DAILY_TARGET}`}
        />

        <TargetSection
          key={`project-${project.id}`}
          {...PROJECT_TARGET}
          value={target}
          onStore={(words) => forProject(project.id, (store) => store.setProjectTarget(words))}
          done={total}
          reached={(goal) => {
            const remaining = Math.max(0, goal - total);
            return (
              `${formatCount(Math.round((total / goal) * 100))} % — il reste ${formatCount(remaining)} mots, ` +
              `soit environ ${formatCount(pageCount(remaining))} pages`
            );
          }}
          unset={NO_PROJECT_TARGET}
        />

        <ProgressSection title={`Ces ${RECENT_DAYS} derniers jours`}>
          {days.length === 0 ? <p className="text-sm text-ink-45">{NO_RECENT_DAY}</p> : <DayChart days={days} />}
        </ProgressSection>

        <ProgressSection title="Chapitre par chapitre">
          <ChapterTargets nodes={tree} />
        </ProgressSection>
      </div>
    </div>
  );
}
