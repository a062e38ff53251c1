# Greedy set cover over a libFuzzer merge control file: prints, best first,
# up to `max` inputs outside the first corpus that reach coverage edges
# nothing chosen before reaches, with how many they add.
NR == 1 { files = $1; next }
NR == 2 { first = $1; next }
NR <= 2 + files { path[NR - 3] = $0; next }
$1 == "STARTED" { size[$2] = $3; next }
$1 == "COV" {
    if ($2 < first) {
        for (i = 3; i <= NF; i++) covered[$i] = 1
    } else {
        cov[$2] = $0
    }
}
END {
    for (round = 0; round < max; round++) {
        best = -1; bestGain = 0
        for (idx in cov) {
            k = split(cov[idx], e, " "); gain = 0
            for (i = 3; i <= k; i++) if (!(e[i] in covered)) gain++
            if (gain > bestGain || (gain == bestGain && gain > 0 && size[idx] + 0 < size[best] + 0)) {
                best = idx; bestGain = gain
            }
        }
        if (best < 0) break
        k = split(cov[best], e, " ")
        for (i = 3; i <= k; i++) covered[e[i]] = 1
        delete cov[best]
        print bestGain "\t" path[best]
    }
}
