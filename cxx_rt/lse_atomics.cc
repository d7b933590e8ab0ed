// GCC's libsupc++.a and unwinder are built with outline atomics: their atomic operations call
// libgcc's __aarch64_* helpers, which pick LSE instructions or load/store-exclusive loops by
// this flag. The system targets Armv8.0 (everything else of it is built with
// -mno-outline-atomics), where LSE is absent, so the flag is fixed at false here; libgcc's own
// definition, and with it its initialiser that asks getauxval for the hardware capabilities
// at every start, is then not linked.
extern "C" {
bool __aarch64_have_lse_atomics __attribute__((visibility("hidden"))) = false;
}
