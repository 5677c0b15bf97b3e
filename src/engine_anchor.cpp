// Keeps the engine library non-empty while its folders fill up.
namespace tavrin { int engine_anchor() { return 0; } }
