string(TIMESTAMP stamp "%Y%m%dT%H%M%S")
file(WRITE ${OUT}.tmp "// generated at build time\nnamespace util { extern const char kBuildID[]; const char kBuildID[] = \"${stamp}\"; }\n")
file(RENAME ${OUT}.tmp ${OUT})
