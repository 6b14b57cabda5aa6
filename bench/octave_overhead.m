% The Octave modules' own time, by hand in octave-cli with the module
% folder on the path:
%   octave-cli --no-gui --norc --path build/release/matlab bench/octave_overhead.m
% 1. kestrum on a generated LP with 10^6 nonzeros: wall time minus
%    result.runtime is the conversion both ways (goal: at most 0.5 s and at
%    most 25% of the library's time).
% 2. The cost of the log's pause after every line, on a MIP that logs
%    about 1000 lines: the same solve with output on and with output off.
rand('seed', 1);
m_rows = 20000; n_cols = 50000; per_col = 20;
rows_ = zeros(per_col * n_cols, 1); cols_ = rows_;
for j = 1:n_cols
  k = (j - 1) * per_col + (1:per_col);
  rows_(k) = randperm(m_rows, per_col);
  cols_(k) = j;
end
lp.A = sparse(rows_, cols_, 1 + rand(numel(rows_), 1), m_rows, n_cols);
lp.obj = -rand(1, n_cols); lp.rhs = 10 * ones(m_rows, 1); lp.ub = ones(n_cols, 1);
t = tic; r = kestrum(lp, struct('OutputFlag', 0, 'TimeLimit', 600)); wall = toc(t);
printf('LP %d x %d, %d nonzeros: status %s, wall %.3f s, library %.3f s, module %.3f s (%.1f%%)\n', ...
       m_rows, n_cols, nnz(lp.A), r.status, wall, r.runtime, wall - r.runtime, ...
       100 * (wall - r.runtime) / r.runtime);

% A MIP whose node log runs long (a node line per second).
rand('seed', 3); k = 40;
A = floor(100 * rand(5, k));
mip.A = sparse(A); mip.sense = '='; mip.rhs = floor(sum(A, 2) / 2); mip.vtype = 'B';
mip.obj = zeros(1, k);
p = struct('NodeLimit', 2000000, 'Threads', 1, 'TimeLimit', 600, 'DisplayInterval', 1);
t = tic; out = evalc('r1 = kestrum(mip, p);'); on = toc(t);
lines = numel(strfind(out, "\n"));
p.OutputFlag = 0;
t = tic; r0 = kestrum(mip, p); off = toc(t);
printf('MIP log: %d lines, wall with output %.3f s, without %.3f s, %.3f ms per line\n', ...
       lines, on, off, 1000 * (on - off) / max(lines, 1));
