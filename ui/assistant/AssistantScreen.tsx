// The view "assistance": what the machine offers, a box to try the assistant before trusting
// it with a manuscript, and the disk space taken by the models not in use. The models
// themselves are installed, switched and put to sleep from the sidebar's cards (ModelList).
import { useEffect, useState, type ReactNode } from "react";
import { useManuscriptStore } from "../data/stores/manuscriptStore";
import { htmlToText } from "../data/text";
import { ScreenSection } from "../widgets/ScreenSection";
import { CARET } from "./answerText";
import { useAssistantStore } from "./assistantStore";
import { singleTurn, type ModelEntry } from "./engineClient";
import { PROFILE_TEXTS, pickModel } from "./modelChoice";
import { formatGbFr, joinFrenchList, wholeGb } from "./sizes";
import { useSlotText } from "./useSlotText";

/** The try-it box's system text. */
export const TRY_SYSTEM =
  "Vous êtes un écrivain de langue française. Vous écrivez en prose littéraire, sans commentaire, sans préambule, sans guillemets autour de votre réponse. Vous ne dites jamais que vous êtes une intelligence artificielle.";
/** The try-it box's output slot. */
export const TRY_SLOT = "essai";
export const TRY_PLACEHOLDER = "Décrivez une nuit d'hiver dans un village de pêcheurs.";
const FROM_CHAPTER_LEAD = "Continuez ce passage, sans le répéter :";

function Frame({ children }: { children?: ReactNode }) {
  return (
    <div className="min-h-0 w-full flex-1 overflow-y-auto">
      <div className="mx-auto max-w-[62ch] px-8 py-14" data-tour="assistance">
        {children}
      </div>
    </div>
  );
}

function TryBox() {
  const starting = useAssistantStore((s) => s.status.status === "starting");
  const generating = useAssistantStore((s) => s.generating !== null);
  const answer = useSlotText(TRY_SLOT);
  const node = useManuscriptStore((s) => (s.nodeId === null ? null : (s.nodes.find((n) => n.id === s.nodeId) ?? null)));
  const [text, setText] = useState("");

  const ask = async () => {
    const prompt = text.trim();
    const assistant = useAssistantStore.getState();
    if (prompt === "" || assistant.generating !== null) return;
    // No options: the engine's own temperature and length apply.
    if (await assistant.ensureRunning()) await useAssistantStore.getState().generate(TRY_SLOT, TRY_SYSTEM, singleTurn(prompt));
  };

  const fromChapter = () => {
    if (!node) return;
    const passage = htmlToText(node.content).trim();
    if (passage !== "") setText(`${FROM_CHAPTER_LEAD}\n\n${passage}`);
  };

  return (
    <div className="flex flex-col gap-4">
      <p className="lede">
        Un endroit pour voir ce qu'elle vaut avant de lui confier vos pages. Demandez-lui ce que vous voulez ; rien de ce
        qui apparaît ici n'entre dans votre manuscrit. À la première demande, comptez quelques dizaines de secondes le
        temps qu'elle se prépare.
      </p>
      <textarea
        rows={4}
        className="well w-full resize-y px-4 py-3 text-sm leading-relaxed outline-none placeholder:text-ink-45"
        placeholder={TRY_PLACEHOLDER}
        aria-label="Demande"
        value={text}
        onChange={(event) => setText(event.target.value)}
      />
      <div className="flex flex-wrap items-center gap-2">
        <button
          type="button"
          className="btn btn-primary"
          disabled={text.trim() === "" || generating || starting}
          onClick={() => void ask()}
        >
          {starting ? "elle se prépare…" : generating ? "elle écrit…" : "demander"}
        </button>
        {node && (
          <button type="button" className="btn btn-secondary" onClick={fromChapter}>
            partir de « {node.title} »
          </button>
        )}
      </div>
      {(answer !== "" || generating) && (
        <div className="card px-5 py-4">
          <p className="font-prose text-[1.0625rem] leading-relaxed break-words whitespace-pre-wrap">
            {answer}
            {generating && <span className="text-ink-45">{CARET}</span>}
          </p>
        </div>
      )}
    </div>
  );
}

function profileName(model: ModelEntry): string {
  return model.profile ? PROFILE_TEXTS[model.profile].name : model.label;
}

/** How much disk the models not in use take, and a way to erase them. */
export function DiskSpaceSection() {
  const models = useAssistantStore((s) => s.models);
  const status = useAssistantStore((s) => s.status);
  const downloading = useAssistantStore((s) => s.progress !== null);
  const [confirming, setConfirming] = useState(false);
  const [erasing, setErasing] = useState(false);
  const [freed, setFreed] = useState<number | null>(null);

  const inUse = pickModel(models, status);
  const others = models.filter((m) => m.id !== inUse?.id && (m.installed || m.partialBytes > 0));
  if (!inUse || (others.length === 0 && freed === null)) return null;

  const kept = profileName(inUse);
  const names = joinFrenchList(others.map(profileName));
  const several = others.length > 1;
  const size = formatGbFr(others.reduce((sum, m) => sum + m.sizeBytes + m.partialBytes, 0));

  const erase = async () => {
    setErasing(true);
    const bytes = await useAssistantStore.getState().freeSpace(inUse.id);
    setErasing(false);
    setConfirming(false);
    if (typeof bytes === "number") setFreed(bytes);
  };

  return (
    <ScreenSection title="Place sur le disque">
      {others.length === 0 ? (
        <p className="text-sm leading-relaxed text-ink-70">
          {formatGbFr(freed ?? 0)} Go libérés. ardel garde {kept}, celle dont vous vous servez.
        </p>
      ) : (
        <div className="flex flex-col gap-4">
          <p className="text-sm leading-relaxed text-ink-45">
            ardel ne se sert que d'une assistance à la fois : en ce moment, {kept}. {names} {several ? "occupent" : "occupe"}{" "}
            encore {size} Go sur votre disque. Vos textes n'y sont pour rien et n'y perdront rien.
          </p>
          {confirming ? (
            <div className="card flex flex-col gap-3 px-4 py-3">
              <p className="text-sm leading-relaxed">
                Effacer {names} ? Vous pourrez {several ? "les" : "la"} réinstaller plus tard depuis la liste à gauche, mais
                il faudra tout retélécharger.
              </p>
              <div className="flex gap-2">
                <button type="button" className="btn btn-primary btn-compact" disabled={erasing} onClick={() => void erase()}>
                  {erasing ? "effacement…" : "effacer"}
                </button>
                <button type="button" className="btn btn-quiet" disabled={erasing} onClick={() => setConfirming(false)}>
                  annuler
                </button>
              </div>
            </div>
          ) : (
            <div>
              <button type="button" className="btn btn-secondary" disabled={downloading} onClick={() => setConfirming(true)}>
                libérer l'espace
              </button>
            </div>
          )}
        </div>
      )}
    </ScreenSection>
  );
}

/** The main column of the view "assistance". */
export function AssistantScreen() {
  const ready = useAssistantStore((s) => s.ready);
  const runtime = useAssistantStore((s) => s.runtime);
  const hardware = useAssistantStore((s) => s.hardware);
  const anyInstalled = useAssistantStore((s) => s.models.some((m) => m.installed));
  const error = useAssistantStore((s) => s.error);

  useEffect(() => {
    // A failed start-up leaves the screen empty; the store keeps no error of it.
    useAssistantStore
      .getState()
      .init()
      .catch(() => undefined);
  }, []);

  if (!ready) return <Frame />;

  if (!runtime) {
    return (
      <Frame>
        <h1 className="title-1">L'assistance</h1>
        <p className="lede mt-4">
          ardel peut vous aider à reprendre une phrase, chercher un mot, relancer un passage qui s'enlise. Tout se passe sur
          votre ordinateur : ce que vous écrivez n'est envoyé nulle part, et l'assistance fonctionne même sans connexion.
        </p>
        <p className="mt-6 text-xs leading-relaxed text-ink-45">
          L'assistance n'a pas pu démarrer sur cet ordinateur. ardel reste entièrement utilisable pour écrire : seules les
          propositions de rédaction et la relecture de cohérence sont indisponibles. Signalez-le-nous — c'est un défaut de
          notre côté, pas du vôtre.
        </p>
      </Frame>
    );
  }

  return (
    <Frame>
      <h1 className="title-1">L'assistance</h1>
      <p className="lede mt-4">
        Elle travaille sur votre ordinateur. Rien de ce que vous écrivez ne part ailleurs, et elle fonctionne sans connexion.
      </p>
      {hardware && (
        <p className="mt-3 text-xs text-ink-45" data-testid="machine">
          Votre machine dispose de {wholeGb(hardware.totalRamGb)} Go de mémoire et de {wholeGb(hardware.freeDiskGb)} Go
          libres sur le disque.
        </p>
      )}
      <ScreenSection title="Essayer">
        {anyInstalled ? (
          <TryBox />
        ) : (
          <p className="text-sm text-ink-45">Installez une assistance à gauche pour l'essayer ici.</p>
        )}
      </ScreenSection>
      <DiskSpaceSection />
      {error !== null && (
        <div className="card mt-10 px-4 py-3 text-sm leading-relaxed break-words whitespace-pre-wrap" role="alert">
          {error}
        </div>
      )}
    </Frame>
  );
}
