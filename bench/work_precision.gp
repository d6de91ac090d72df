# The work-precision picture of docs/performance.md from the points of
#   build/bench/tevrak_bench_accuracy --data work_precision.dat
# run as: gnuplot -e "data='work_precision.dat'; out='docs/images/work_precision.png'" bench/work_precision.gp
if (!exists("data")) data = 'work_precision.dat'
if (!exists("out")) out = 'work_precision.png'
set terminal pngcairo size 1500,520 font ",11"
set output out
set logscale xy
set format y "10^{%L}"
set grid
set key top right
set xlabel "accepted steps"
set ylabel "largest position error [m]"
set multiplot layout 1,3 title "Error against accepted steps, tolerances 1e-3 to 1e-12 (examples: to 1e-9)"
titles = "'free vibration (closed form)' 'contact pull (reference: tolerance 1e-12)' 'drivetrain (reference: tolerance 1e-11)'"
do for [c = 0:2] {
    set title word(titles, c + 1)
    plot data index 3*c   using 2:3 with linespoints lw 2 pt 7 lc rgb "#1f77b4" title "host, order 5", \
         data index 3*c+1 using 2:3 with linespoints lw 2 pt 5 lc rgb "#999999" title "host, order 2", \
         data index 3*c+2 using 2:3 with linespoints lw 2 pt 9 lc rgb "#d62728" title "IDA", \
         1e-9 with lines dt 2 lc rgb "black" notitle
}
unset multiplot
