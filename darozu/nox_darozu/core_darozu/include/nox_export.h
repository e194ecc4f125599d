// What nox_darozu exports. The library is built with hidden visibility: a name is part of its
// interface only when it carries NOX_API (a function, a class, a template's explicit instance).
// C functions are declared between NOX_BEGIN_DECLS and NOX_END_DECLS.
#pragma once

#define NOX_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define NOX_BEGIN_DECLS extern "C" {
#define NOX_END_DECLS }
#else
#define NOX_BEGIN_DECLS
#define NOX_END_DECLS
#endif
