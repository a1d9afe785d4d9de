-- Annotations et progression.
--
-- Une annotation n'est pas un nouvel objet mais une idée ancrée dans le texte : une note,
-- avec son nœud facultatif, plus une position et le passage cité au moment de l'ancrage.
-- On garde le passage en texte, pas seulement ses bornes : le texte bouge sous l'annotation
-- à chaque relecture, et avec le passage la note reste lisible même quand les bornes ne
-- tombent plus au bon endroit.
ALTER TABLE note ADD COLUMN anchor_from INTEGER;   -- début du passage ancré
ALTER TABLE note ADD COLUMN anchor_to INTEGER;     -- fin du passage ancré
ALTER TABLE note ADD COLUMN anchor_text TEXT;      -- le passage tel qu'il se lisait

-- Objectif de mots propre à un chapitre ou à une scène.
ALTER TABLE node ADD COLUMN target_words INTEGER;

-- Un point par manuscrit et par jour. On garde le total de mots atteint ce jour-là, pas
-- l'écart du jour : un écart se recalcule, un total manquant ne s'invente pas.
CREATE TABLE progress (
    project_id TEXT NOT NULL REFERENCES project (id) ON DELETE CASCADE,
    day        TEXT NOT NULL,      -- AAAA-MM-JJ, en UTC
    words      INTEGER NOT NULL,   -- total du manuscrit atteint ce jour-là
    PRIMARY KEY (project_id, day)
);
