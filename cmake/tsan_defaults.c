/* The ThreadSanitizer build's options, compiled into every program of that build so that a
   program started with a cleared environment still halts on a report, uses the suppressions and
   writes the report where the test run looks for it. TSAN_OPTIONS overrides each of them. */
const char* __tsan_default_options(void);
const char* __tsan_default_options(void) {
    return QV_TSAN_DEFAULTS;
}
