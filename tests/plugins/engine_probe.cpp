// Nothing of its own: the probe library exists to carry the engine's exports.
