-- Liens entre un événement et les chapitres qu'il concerne.
--
-- Un événement peut toucher plusieurs chapitres : une bataille préparée dans l'un, livrée
-- dans un autre, racontée dans un troisième. D'où event_node, bâtie comme mention.
CREATE TABLE event_node (
    event_id TEXT NOT NULL REFERENCES event (id) ON DELETE CASCADE,
    node_id  TEXT NOT NULL REFERENCES node (id) ON DELETE CASCADE,
    PRIMARY KEY (event_id, node_id)
);

CREATE INDEX idx_event_node_node ON event_node (node_id);

-- On reprend les liens existants. event.node_id reste une colonne morte : SQLite refuse de
-- supprimer une colonne qui porte une clé étrangère, et une migration qui échoue sur la
-- machine d'un écrivain coûte bien plus cher qu'une colonne morte. Plus rien ne la lit ni
-- ne l'écrit.
INSERT INTO event_node (event_id, node_id)
SELECT id, node_id FROM event WHERE node_id IS NOT NULL;
