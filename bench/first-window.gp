# Bar chart of the time to the first window, one bar per way of starting the demo.
# gnuplot -e "data='window.dat'; out='first-window.svg'; note='...'" first-window.gp
# data: one line per way: "label" median p10 p90 (milliseconds)
set terminal svg size 720,380 dynamic font "sans,13"
set output out
set title "Time to the first window of the demo (median; whiskers p10–p90)"
set ylabel "ms"
set xlabel note
set yrange [0:*]
set style fill solid 0.8 border -1
set boxwidth 0.6
set grid ytics
unset key
plot data using 0:2:xtic(1) with boxes lc rgb "#1F6F8B", \
     data using 0:2:3:4 with yerrorbars lc rgb "black" pt -1, \
     data using 0:(0):(sprintf("%.0f", $2)) with labels offset 0,1 tc rgb "white"
