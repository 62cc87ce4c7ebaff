// mcload's main.cpp in a fuzz target: its routines as they are, its entry
// point renamed so that the fuzzer's own main stands.
#define main mcload_main
#include "main.cpp"
