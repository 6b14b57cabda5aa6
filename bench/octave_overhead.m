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

% The pause after every log line.  One MIP log has a few dozen lines (node
% lines come at most once per DisplayInterval second), so the MIP is solved
% again until its logs add up to at least 1000 lines: once printed through
% the module (mexPrintf and "pause(0.001);" per line), once with
% LogToConsole 0, where the library writes the same lines and the module
% drops them at once.  The difference per line is the cost of printing and
% pausing.
rand('seed', 3); k = 30;
A = floor(100 * rand(4, k));
mip.A = sparse(A); mip.sense = '='; mip.rhs = floor(sum(A, 2) / 2); mip.vtype = 'B';
mip.obj = floor(10 * rand(1, k));
p = struct('Threads', 1, 'TimeLimit', 60, 'Seed', 1);
out = evalc('r1 = kestrum(mip, p);');
per_solve = numel(strfind(out, "\n"));
solves = ceil(1000 / per_solve);
t = tic;
for i = 1:solves, out = evalc('r1 = kestrum(mip, p);'); end
on = toc(t);
q = p; q.LogToConsole = 0;
t = tic;
for i = 1:solves, r0 = kestrum(mip, q); end
off = toc(t);
lines = solves * per_solve;
printf('MIP log: %d solves of %d lines (%d lines, status %s, %d nodes), wall printed %.3f s, dropped %.3f s\n', ...
       solves, per_solve, lines, r1.status, r1.nodecount, on, off);
printf('  print and pause: %.3f s in all, %.3f ms per line\n', on - off, 1000 * (on - off) / lines);
