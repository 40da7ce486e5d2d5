# The settlement of the six terminal databases in plain awk: the benchmark's
# baseline. The same rules as fareclear (penalty, transfer and general splits
# with the same rounding), in one pass, printing the same three total lines.
#
#   awk -f settle.awk 1111.txt 2222.txt 3333.txt 4444.txt 5555.txt 6666.txt

# The ceiling of x - 0.5: halves go down, everything else to the nearest.
function myround(x,    v, c) {
  v = x - 0.5
  c = int(v)
  if (c < v) c++
  return c
}

# Splits total between the companies: the bus gets round(total * num / div).
function busshare(total, num, div) {
  return div == 0 ? 0 : myround(total * num / div)
}

{
  id = $1; nonad = $3; add = $4; tflag = $6; accure = $7; io = $9

  if (nonad == 600) {
    total = 1650
    b = busshare(total, 1050, total + 1050)
    bus += b - 1050; subway += total - b
  } else if (nonad == 700) {
    total = accure + 700
    b = busshare(total, total, total + accure)
    bus += b; subway += total - b - accure
  } else if (nonad == 200) {
    subway += 1250
  }

  if (io == "O" && tflag == "T") {
    if (id == 6666) {
      total = accure + add
      b = busshare(total, total, total + accure)
      bus += b; subway += total - b - accure
    } else {
      total = add + 1050
      b = busshare(total, 1050, total + 1050)
      bus += b - 1050; subway += total - b
    }
  } else if (io == "O" && tflag == "F") {
    if (id == 6666) bus += add + 1050
    else subway += add + 1050
  }
}

END {
  printf "Overall Fee : %.0f\nSubway Fee : %.0f\nBus Fee : %.0f\n", subway + bus, subway, bus
}
