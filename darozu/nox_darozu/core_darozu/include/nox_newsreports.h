// News types. A news type is an unsigned 32-bit value: bits 24..31 the category, bits 16..23 the
// section (survey categories), bits 0..14 the report index or, in a running survey, the line
// index. A value below 256 is a bare category and stands for the whole category.
#pragma once

#include <stdint.h>

#define NOX_NEWS_CATEGORY(type) ((uint32_t)(type) & 0xFF000000u)
#define NOX_NEWS_SECTION(type) (((uint32_t)(type) >> 16) & 0xFFu)
#define NOX_NEWS_LINE_INDEX(type) ((uint32_t)(type) & 0x7FFFu)
// A survey's line index that tells the broadcaster to go on with the next consumer.
#define NOX_NEWS_LINE_NEXT_CONSUMER 0x7FFFu

// Category 0 (internal, delivered to one consumer only): its subscriptions are about to change,
// and the change is over.
#define NOX_NEWS_SUBSCRIPTIONS_CHANGING 0x00000001u
#define NOX_NEWS_SUBSCRIPTIONS_CHANGED 0x00000002u

// Category 1: the library's start and stop.
#define NOX_NEWS_START 0x1000001u
#define NOX_NEWS_START_PHASE2 0x1000002u
#define NOX_NEWS_SYSTEM_READY 0x1000003u
#define NOX_NEWS_STOP 0x1000004u
#define NOX_NEWS_SHUT_DOWN 0x1000005u

// Category 2: library news.
#define NOX_NEWS_LIBRARY 0x2000000u
#define NOX_NEWS_MAIN_CLIENT 0x2000001u
#define NOX_NEWS_DISCOVERY 0x2000002u
#define NOX_NEWS_REMOTE_SIGNED 0x2000003u
#define NOX_NEWS_REMOTE 0x2000004u

// Category 5: the diagnostics surveys, sections 1..20 (0x5010000 .. 0x5140000).
#define NOX_NEWS_DIAGNOSTICS 0x5000000u
#define NOX_NEWS_DIAGNOSTICS_SECTION(n) (0x5000000u | ((uint32_t)(n) << 16))
