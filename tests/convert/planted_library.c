// A library placed beside the test program under a name that the system folder does not
// have: the ordinary DLL search finds it, binding by name must not.
__declspec(dllexport) int plantedFunction(void) { return 42; }
