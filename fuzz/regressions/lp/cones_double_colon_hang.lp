Min t1
Cones
::d
