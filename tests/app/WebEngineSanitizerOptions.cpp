// Qt WebEngine frees some of its own objects with a sized delete of another size, which
// AddressSanitizer reports as a type mismatch inside the library before any page of ours is
// involved. The check stays on for every program that does not embed the engine; the
// environment's ASAN_OPTIONS still overrides this default.
extern "C" const char *__asan_default_options();
extern "C" const char *__asan_default_options()
{
    return "new_delete_type_mismatch=0";
}
