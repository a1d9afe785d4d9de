// The coherence screen: the writer installs the second reader, starts and stops a reading,
// follows it, reads what it found, opens the chapter of a finding, and sets findings aside or
// brings them back. It keeps nothing of its own but whether the set-aside findings are shown.
import { useEffect, useState } from "react";
import { useAssistantStore } from "../assistant/assistantStore";
import type { Finding } from "../data/records";
import { useBibleStore } from "../data/stores/bibleStore";
import { useManuscriptStore } from "../data/stores/manuscriptStore";
import { useViewStore } from "../data/stores/viewStore";
import { runsOnEco, useCoherenceStore, type RunStep } from "./coherenceStore";

export const NO_ASSISTANCE =
  "La relecture demande l'assistance, qui n'est pas installée sur cette machine. Elle se met en place depuis la section « assistance ».";
export const LEAD =
  "ardel relit vos fiches en regard de votre texte, et vous signale ce qui ne s'accorde pas. Il se trompe parfois : c'est vous qui tranchez, jamais lui.";
export const ECO_NOTICE =
  "Cette relecture demande une assistance plus fine que la vôtre. Avec Rapide, elle laisserait passer l'essentiel : nous préférons ne pas vous la proposer plutôt que de vous laisser croire que votre manuscrit a été vérifié. Installez Équilibré ou Approfondi depuis la section « assistance », et elle s'ouvrira ici.";
export const FIRST_RUN =
  "Rien n'a encore été relu. La première relecture prend quelques minutes : ardel lit tout le manuscrit une fois. Les suivantes ne reprennent que les chapitres modifiés.";
const MONTHS = [
  "janvier", "février", "mars", "avril", "mai", "juin",
  "juillet", "août", "septembre", "octobre", "novembre", "décembre",
];

/**
 * What a reading that found nothing says, with when it ran, in the writer's local time:
 * « … lors de la relecture du 18 décembre à 10 h 05. » (the 1st of a month is « 1er »; the
 * year is given when it is not the current one).
 */
export function nothingFound(readAt: Date, now: Date = new Date()): string {
  const day = readAt.getDate() === 1 ? "1er" : String(readAt.getDate());
  const year = readAt.getFullYear() === now.getFullYear() ? "" : ` ${readAt.getFullYear()}`;
  const minutes = String(readAt.getMinutes()).padStart(2, "0");
  return `Aucune incohérence trouvée lors de la relecture du ${day} ${MONTHS[readAt.getMonth()]}${year} à ${readAt.getHours()} h ${minutes}.`;
}

export const ALL_SET_ASIDE = "Rien à signaler. Tout ce qui avait été relevé, vous l'avez écarté.";
export const INSTALL_WHY =
  "La relecture s'appuie sur un second lecteur, distinct de celui qui vous aide à écrire. Celui-ci ne rédige rien : il retrouve, dans tout le manuscrit, les passages qui parlent d'une même chose. C'est ce qui permet de vérifier une fiche sans relire quatre cents pages.";
export const INSTALL_SIZE =
  "Il n'est installé qu'à la première relecture, pour ne pas occuper de la place chez ceux qui ne s'en serviront jamais. Il occupe environ";
export const REDITE_NOTE = "Ces deux passages se ressemblent de très près, à deux endroits différents du manuscrit.";

/** The embedder's size when its state could not be read, in gigabytes. */
const EMBEDDER_GB = 0.3;

/** A text shown as a quotation. */
export function Excerpt({ text }: { text: string }) {
  return <p className="well mt-3 px-4 py-3 text-sm italic leading-relaxed text-ink-70">« {text} »</p>;
}

/** A muted paragraph. */
export function Notice({ text }: { text: string }) {
  return <p className="mt-6 text-sm leading-relaxed text-ink-45">{text}</p>;
}

function Meter({ percent }: { percent: number }) {
  return (
    <div className="meter" role="presentation">
      <div className="meter-fill" style={{ width: `${percent}%` }} />
    </div>
  );
}

/** Where the reading stands: a bar, and what it does ("lecture du manuscrit — 3 sur 5"). */
export function StepMeter({ step }: { step: RunStep }) {
  const percent = step.total > 0 ? Math.min(100, (step.done / step.total) * 100) : 0;
  return (
    <div className="mt-6" aria-live="polite">
      <Meter percent={percent} />
      <p className="mt-2 text-xs text-ink-45">
        {step.label}
        {step.total > 1 ? ` — ${step.done + 1} sur ${step.total}` : ""}
      </p>
    </div>
  );
}

export interface EmbedderInstallCardProps {
  onInstall: () => void;
  approxGb: number;
  busy: boolean;
  received: number;
  total: number;
}

/** Why the second reader is needed, its size, and its installation. */
export function EmbedderInstallCard({ onInstall, approxGb, busy, received, total }: EmbedderInstallCardProps) {
  const percent = total > 0 ? (received / total) * 100 : 0;
  return (
    <div className="card mt-8 px-6 py-5 text-sm leading-relaxed text-ink-70">
      <p>{INSTALL_WHY}</p>
      <p className="mt-3">
        {INSTALL_SIZE} {Math.round(approxGb * 1000)} Mo.
      </p>
      {busy ? (
        <div className="mt-5">
          <Meter percent={percent} />
          <p className="mt-2 text-xs text-ink-45">
            installation en cours{total > 0 ? ` — ${Math.round((received / total) * 100)} %` : ""}
          </p>
        </div>
      ) : (
        <button type="button" className="btn btn-primary mt-5" onClick={onInstall}>
          installer le lecteur
        </button>
      )}
    </div>
  );
}

/** One finding: what it is about, the passages, and what the writer can do with it. */
export function FindingCard({ finding }: { finding: Finding }) {
  const node = useManuscriptStore((s) => (finding.nodeId === null ? undefined : s.nodes.find((n) => n.id === finding.nodeId)));
  const entity = useBibleStore((s) => (finding.entityId === null ? undefined : s.entities.find((e) => e.id === finding.entityId)));
  const redite = finding.kind === "redite";
  const subject = redite ? "redite" : (entity?.name ?? "contradiction");

  const open = async (id: string) => {
    await useManuscriptStore.getState().openNode(id);
    useViewStore.getState().setView("manuscript");
  };
  const toggle = () => {
    // A failed write leaves the card where it was.
    useCoherenceStore
      .getState()
      .dismiss(finding.id, !finding.dismissed)
      .catch(() => undefined);
  };

  return (
    <article className="card px-6 py-5">
      <p className="eyebrow">
        {subject}
        {node ? ` · ${node.title}` : ""}
      </p>
      {redite ? (
        <>
          <p className="mt-3 text-sm leading-relaxed text-ink-45">{REDITE_NOTE}</p>
          <Excerpt text={finding.excerpt} />
          <Excerpt text={finding.detail} />
        </>
      ) : (
        <>
          <p className="mt-3 text-sm leading-relaxed">
            <span className="text-ink-45">La fiche dit</span> {finding.claim}
            <span className="text-ink-45"> — le texte dit</span> {finding.detail}
          </p>
          <Excerpt text={finding.excerpt} />
        </>
      )}
      <div className="mt-4 flex gap-1">
        {node && (
          <button type="button" className="btn btn-quiet" onClick={() => void open(node.id)}>
            ouvrir le chapitre
          </button>
        )}
        <button type="button" className="btn btn-quiet" onClick={toggle}>
          {finding.dismissed ? "remettre" : "c'est voulu"}
        </button>
      </div>
    </article>
  );
}

function FindingList({ findings, faded }: { findings: readonly Finding[]; faded?: boolean }) {
  return (
    <div className={`mt-6 flex flex-col gap-4${faded ? " opacity-60" : ""}`}>
      {findings.map((f) => (
        <FindingCard key={f.id} finding={f} />
      ))}
    </div>
  );
}

/** The screen of the view "audit". */
export function CoherenceScreen() {
  const projectId = useManuscriptStore((s) => s.projectId);
  const nodes = useManuscriptStore((s) => s.nodes);
  const bibleProject = useBibleStore((s) => s.projectId);
  const entities = useBibleStore((s) => s.entities);
  const mentions = useBibleStore((s) => s.mentions);
  const embedder = useCoherenceStore((s) => s.embedder);
  const findings = useCoherenceStore((s) => s.findings);
  const readAt = useCoherenceStore((s) => s.readAt);
  const readingsOf = useCoherenceStore((s) => s.projectId);
  const step = useCoherenceStore((s) => s.step);
  const error = useCoherenceStore((s) => s.error);
  const runtime = useAssistantStore((s) => s.runtime);
  const progress = useAssistantStore((s) => s.progress);
  const status = useAssistantStore((s) => s.status);
  const models = useAssistantStore((s) => s.models);
  const [showSetAside, setShowSetAside] = useState(false);

  useEffect(() => {
    // A failed start-up leaves the assistant not ready; the notice then stays.
    useAssistantStore
      .getState()
      .init()
      .catch(() => undefined);
    if (projectId !== null) void useCoherenceStore.getState().refresh(projectId);
  }, [projectId]);

  if (projectId === null) return null;

  const active = findings.filter((f) => !f.dismissed);
  const setAside = findings.filter((f) => f.dismissed);
  const installed = embedder?.installed === true;
  const eco = runsOnEco(status, models);
  const running = step !== null;
  // A reading of this manuscript went to its end: say what it found, even nothing.
  const read = readAt !== null && readingsOf === projectId;

  const start = () => {
    // The bible of another manuscript, still loading, is not read against this one.
    const sameBible = bibleProject === projectId;
    void useCoherenceStore
      .getState()
      .run(projectId, nodes, sameBible ? entities : [], sameBible ? mentions : []);
  };

  let main;
  if (!runtime) {
    main = <Notice text={NO_ASSISTANCE} />;
  } else if (!installed) {
    main = (
      <EmbedderInstallCard
        onInstall={() => void useCoherenceStore.getState().install()}
        approxGb={embedder?.approxGb ?? EMBEDDER_GB}
        busy={progress !== null}
        received={progress?.received ?? 0}
        total={progress?.total ?? 0}
      />
    );
  } else {
    main = (
      <>
        <p className="lede mt-6">{LEAD}</p>
        {eco ? (
          <p className="mt-4 text-sm leading-relaxed text-ink-45">{ECO_NOTICE}</p>
        ) : running ? (
          <button type="button" className="btn btn-secondary mt-6" onClick={() => useCoherenceStore.getState().cancel()}>
            arrêter
          </button>
        ) : (
          <button type="button" className="btn btn-primary mt-6" onClick={start}>
            {findings.length > 0 || read ? "relire à nouveau" : "lancer la relecture"}
          </button>
        )}
        {step && <StepMeter step={step} />}
      </>
    );
  }

  return (
    <div className="min-h-0 flex-1 overflow-y-auto">
      <div className="mx-auto max-w-[62ch] px-10 py-16" data-tour="audit">
        <h1 className="title-1">Cohérence</h1>
        {main}
        {error !== null && <p className="mt-4 text-xs text-ink-70">{error}</p>}
        {!running && installed && findings.length === 0 && (
          <Notice text={read ? nothingFound(new Date(readAt!)) : FIRST_RUN} />
        )}
        {active.length > 0 && <FindingList findings={active} />}
        {!running && installed && findings.length > 0 && active.length === 0 && <Notice text={ALL_SET_ASIDE} />}
        {setAside.length > 0 && (
          <>
            <button type="button" className="btn btn-quiet mt-6" onClick={() => setShowSetAside((v) => !v)}>
              {showSetAside ? "masquer" : "voir"} ce que vous avez écarté ({setAside.length})
            </button>
            {showSetAside && <FindingList findings={setAside} faded />}
          </>
        )}
      </div>
    </div>
  );
}
